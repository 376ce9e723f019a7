#pragma once

#include <vector>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/synthetic.hpp>
#include <flowchamber/testing/example_chamber.hpp>

namespace flowchamber::fit::testing {

// The example chamber at 2 dyn/cm^2, 5 um/s and 1 million cells/ml with known rate constants:
// Theta_fr 20 /m, Theta_ra 100 /m, Theta_cc 0.002, Theta_ar 0.01 /s, Theta_rf 20 /m, well inside
// the stable ranges; transmigration after `transmigrationTime` s (0: none).
inline Conditions knownRun(double totalTime = 300.0, double transmigrationTime = 0.0) {
    Conditions run = flowchamber::testing::exampleChamber();
    SweepPlan unused = flowchamber::testing::fixedRatePlan();
    flowchamber::testing::setDuration(run, unused, totalTime, transmigrationTime);
    run.rates.Theta_fr = 20.0;
    run.rates.Theta_ra = 100.0;
    run.rates.Theta_cc = 0.002;
    run.rates.Theta_ar = 0.01;
    run.rates.Theta_rf = 20.0;
    return run;
}

inline FlowSettings shearStress(double tau) {
    FlowSettings flow{};
    flow[static_cast<std::size_t>(FlowVariable::shearStress)] = tau;
    return flow;
}

inline std::vector<double> evenTimes(double first, double last, int count) {
    std::vector<double> times;
    for (int k = 0; k < count; ++k) times.push_back(first + (last - first) * k / (count - 1));
    return times;
}

// Fit settings for the free constants, starting the first local fit at `startFactor` times the true
// values.
inline FitSettings settingsFor(const Conditions& run, std::vector<RateConstant> free, double startFactor, int starts) {
    FitSettings settings;
    settings.run = run;
    settings.free = std::move(free);
    for (const RateConstant r : settings.free) rateValue(settings.run.rates, r) *= startFactor;
    settings.couplingSteps = 1;
    settings.gridPoints = 11; // the synthetic measurements are made on the dialogue's grid
    settings.starts = starts;
    return settings;
}

// A lab's count experiment: rolling and adherent cells counted on fields of view of 0.45 mm^2 at the
// chamber's centre, three replicate fields at each of `times` time points, at 1, 2 and 4 dyn/cm^2.
inline SyntheticDesign countDesign(std::uint64_t seed, int times = 6, double totalTime = 300.0) {
    SyntheticDesign design;
    design.conditions = {shearStress(1.0), shearStress(2.0), shearStress(4.0)};
    design.times = evenTimes(totalTime / times, totalTime, times);
    design.states = {CellState::rolling, CellState::adherent};
    design.fieldAreaMm2 = 0.45;
    design.replicates = 3;
    design.seed = seed;
    return design;
}

// Measurements of several flow conditions, each made by the library from constants of its own:
// runs[c] with conditions[c] of the design. The rows keep their order, condition by condition.
inline MeasurementSet measurementsPerCondition(const std::vector<Conditions>& runs, SyntheticDesign design) {
    const std::vector<FlowSettings> conditions = design.conditions;
    MeasurementSet all;
    for (std::size_t c = 0; c < conditions.size(); ++c) {
        design.conditions = {conditions[c]};
        design.seed += 1000;
        MeasurementSet one = synthesizeMeasurements(runs[c], design);
        if (c == 0) {
            all = one;
            all.rows.clear();
            all.conditions.clear();
        }
        all.conditions.push_back(conditions[c]);
        for (Measurement m : one.rows) {
            m.condition = c;
            m.line = all.rows.size() + 2;
            all.rows.push_back(m);
        }
    }
    return all;
}

} // namespace flowchamber::fit::testing
