/*
 * Drives one run from dialogue to report, with `params`, the plan and the tables handed from step
 * to step. Each step relies on what the earlier ones filled in, so the order matters.
 */
#include "run_sequence.hpp"

#include "computation.hpp"
#include "run_dialogue.hpp"
#include "run_warnings.hpp"
#include <flowchamber/report/result_tables.hpp>
#include <flowchamber/report/results_report.hpp>

namespace flowchamber {

void performRun(RunIo& io, SimulationParameters& params, const ComputationSetUp& setUp, const WarningSink& warn) {
    SweepPlan plan;
    ResultTables tables;
    setUpRun(params, io);
    readFlowInputs(params, io);
    selectSweepVariables(params, plan, io);
    checkPlanIsRunnable(params, plan);
    checkSettlingSearchEnds(params);
    if (warn) warn(warningsBeforeRun(params, plan));
    // An empty `setUp` must not be called, as std::function would throw; it yields an empty span,
    // which selects the default integrators below.
    const std::span<DaeIntegrator* const> integrators = setUp ? setUp(params, plan) : std::span<DaeIntegrator* const>{};
    if (integrators.empty()) {
        computeTables(params, plan, tables, io.screen);
    } else {
        computeTables(params, plan, tables, io.screen, integrators);
    }
    // Reached only when the computation returns normally, so a stopped sweep writes no tables.
    writeReport(params.rates.hasTransmigration, tables, io.results);
    if (warn) warn(warningsAfterRun(params, plan, tables));
}

} // namespace flowchamber
