#pragma once

// The counts and the fit that the collapse coverage and the Theta_rf consistency tests share: a
// lab's Poisson counts (three fields at the centre, rolling and adherent cells, ten times up to
// 1200 s, 1 and 4 dyn/cm^2) made on the refined model from the known run, and Theta_cc and Theta_rf
// fitted from three times the truth with the default bounds and the automatic refinement.

#include <cstdint>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/synthetic.hpp>

#include "../fit/fit_fixtures.hpp"

namespace flowchamber::fit::testing {

inline MeasurementSet captureReleaseCounts(const Conditions& run, double fieldAreaMm2, std::uint64_t seed) {
    SyntheticDesign design;
    design.conditions = {shearStress(1.0), shearStress(4.0)};
    design.times = evenTimes(120.0, 1200.0, 10);
    design.fieldAreaMm2 = fieldAreaMm2;
    design.replicates = 3;
    design.seed = seed;
    design.refinement = Refinement{};
    return synthesizeMeasurements(run, design);
}

inline FitSettings captureReleaseFit(const Conditions& run) {
    FitSettings settings;
    settings.run = run;
    settings.free = {RateConstant::cc, RateConstant::rf};
    settings.run.rates.Theta_cc = 0.006;
    settings.run.rates.Theta_rf = 60.0;
    settings.starts = 8;
    return settings;
}

} // namespace flowchamber::fit::testing
