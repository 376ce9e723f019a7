#include <flowchamber/kinetics/sweep_driver.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/kinetics/engine.hpp>
#include "exact_step_engine.hpp"
#include <flowchamber/kinetics/parallel.hpp>
#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/kinetics/sweep_points.hpp>

#include "lane_stepper.hpp"
#include "point_stepper.hpp"
#include "sweep_schedulers.hpp"

namespace flowchamber {

namespace {

// The exact engines of the threads, when every integrator is one that can step a block of this
// stepping; none otherwise.
std::vector<ExactStepEngine*> laneEngines(const Stepping& stepping, std::span<DaeIntegrator* const> integrators) {
    std::vector<ExactStepEngine*> engines;
    for (DaeIntegrator* integrator : integrators) {
        ExactStepEngine* const engine = laneEngineOf(stepping, *integrator);
        if (engine == nullptr) return {};
        engines.push_back(engine);
    }
    return engines;
}

} // namespace

void runSweep(const Conditions& conditions, const SweepPlan& plan, std::span<const RatePoint> points,
              SweepObserver& observer, std::span<DaeIntegrator* const> integrators, const std::atomic<bool>* cancel) {
    if (integrators.empty()) throw std::invalid_argument("a sweep needs at least one integrator");
    const Stepping stepping = steppingOf(plan);
    checkStepping(stepping);
    const SteppingInputs inputs(conditions, stepping);
    const std::vector<Observation> observations = observationsOf(conditions, stepping, observer.observedTimes());
    const std::size_t threads = std::min(integrators.size(), points.size());
    // A lone sweep point is stepped by itself, except in the fast arithmetic: there a point rounds
    // differently in the lanes and alone, so every point takes the lanes, and its values do not
    // depend on the sweep points it runs with (threads, shares, other flows). Finer grids take the
    // lanes in the exact arithmetic only (laneEngineOf); in the fast one every point steps by itself.
    const bool inLanes = points.size() > 1 || (!points.empty() && integrators.front()->arithmetic() == Arithmetic::fast);
    const std::vector<ExactStepEngine*> lanes = inLanes ? laneEngines(stepping, integrators.first(threads))
                                                        : std::vector<ExactStepEngine*>{};
    if (!lanes.empty()) {
        sweepInLanes(inputs, points, lanes, observations, observer, cancel);
    } else if (threads > 1) {
        sweepOnThreads(inputs, points, integrators.first(threads), observations, observer, cancel);
    } else if (!points.empty()) {
        sweepOnOneThread(inputs, points, *integrators.front(), observations, observer, cancel);
    }
    observer.afterSweep();
}

void runSweep(const Conditions& conditions, const SweepPlan& plan, std::span<const RatePoint> points,
              SweepObserver& observer, const SweepOptions& options) {
    const unsigned threads = threadCount(options.threads, points.size());
    std::vector<std::unique_ptr<DaeIntegrator>> owned;
    std::vector<DaeIntegrator*> integrators;
    for (unsigned t = 0; t < threads; ++t) {
        owned.push_back(makeEngine(options.engine));
        integrators.push_back(owned.back().get());
    }
    runSweep(conditions, plan, points, observer, integrators, options.cancel);
}

void runSweep(const Conditions& conditions, const SweepPlan& plan, SweepObserver& observer,
              const SweepOptions& options) {
    const std::vector<RatePoint> points = sweepPointsOf(conditions, plan);
    runSweep(conditions, plan, points, observer, options);
}

} // namespace flowchamber
