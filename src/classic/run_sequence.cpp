#include <flowchamber/classic/run_sequence.hpp>

#include <flowchamber/classic/computation.hpp>
#include <flowchamber/classic/run_dialogue.hpp>
#include <flowchamber/report/result_tables.hpp>
#include <flowchamber/report/results_report.hpp>

namespace flowchamber {

void performRun(RunIo& io, SimulationParameters& params, const ComputationSetUp& setUp) {
    SweepPlan plan;
    ResultTables tables;
    setUpRun(params, io);
    readFlowInputs(params, io);
    selectSweepVariables(params, plan, io);
    checkPlanIsRunnable(params, plan);
    checkSettlingSearchEnds(params);
    const std::span<DaeIntegrator* const> integrators = setUp ? setUp(params, plan) : std::span<DaeIntegrator* const>{};
    if (integrators.empty()) {
        computeTables(params, plan, tables, io.screen);
    } else {
        computeTables(params, plan, tables, io.screen, integrators);
    }
    writeReport(params.rates.hasTransmigration, tables, io.results);
}

} // namespace flowchamber
