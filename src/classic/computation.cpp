/*
 * Runs the sweep into the result tables and turns its failures into stops of the run. The
 * single-integrator form delegates to the span form; the span and thread-count forms each build a
 * TableRecorder over the caller's tables and screen and pass it to runSweep inside stopOnFailure.
 */
#include "computation.hpp"

#include <vector>

#include "integration_stop.hpp"
#include "table_recorder.hpp"
#include <flowchamber/kinetics/sweep_driver.hpp>
#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/textio/fatal_stop.hpp>

namespace flowchamber {

namespace {
// The sweep's typed failures in the dialogue's words.
template <class Sweep>
void stopOnFailure(const Conditions& params, const SweepPlan& plan, Sweep&& sweep) {
    // Only these three types become a failRun; an exception of another type passes through to the
    // caller unchanged.
    try {
        sweep();
    } catch (const IntegrationFailure& failure) {
        // The remedy is empty because the line itself already says what to check.
        failRun(integrationStopLine(params, plan, failure), "");
    } catch (const IntegratorSetupFailure& failure) {
        failRun(failure.what(), "close other programs to free memory and start the run again");
    } catch (const SweepCancelled& cancelled) {
        failRun(cancelled.what(), "start the run again");
    }
}
} // namespace

void computeTables(const Conditions& params, const SweepPlan& plan, ResultTables& tables,
                   std::ostream& screen, std::span<DaeIntegrator* const> integrators,
                   const std::atomic<bool>* cancel) {
    TableRecorder recorder(params, plan, tables, screen);
    const std::vector<RatePoint> points = sweepPointsOf(params, plan);
    stopOnFailure(params, plan, [&] { runSweep(params, plan, points, recorder, integrators, cancel); });
}

void computeTables(const Conditions& params, const SweepPlan& plan, ResultTables& tables,
                   std::ostream& screen, DaeIntegrator& integrator) {
    // The one-element array lives until the call returns, as long as the span over it is used. No
    // cancel flag is passed, so this form cannot be cancelled from outside.
    DaeIntegrator* const only[] = {&integrator};
    computeTables(params, plan, tables, screen, only);
}

void computeTables(const Conditions& params, const SweepPlan& plan, ResultTables& tables,
                   std::ostream& screen, unsigned threads, const std::atomic<bool>* cancel) {
    TableRecorder recorder(params, plan, tables, screen);
    stopOnFailure(params, plan, [&] { runSweep(params, plan, recorder, SweepOptions{threads, cancel}); });
}

} // namespace flowchamber
