#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <flowchamber/kinetics/richardson.hpp>
#include <flowchamber/kinetics/sweep_driver.hpp>
#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber::testing {

// One level of refinement: the grid along the chamber, the exchanges per time step and the form in
// which the landing cells enter (per segment: the model's n-point equations).
struct Level {
    std::int32_t gridPoints = 11;
    std::int32_t couplingSteps = 1;
    LandingForm landing = LandingForm::perSegment;
};

// The densities (cells/cm^2) of the first sweep point of the plan at each of the times (s) and each
// reported position x* = 0.1 ... 1, time by time, on the given level.
DensitySet densitiesAt(const Conditions& conditions, const SweepPlan& plan, const Level& level,
                       std::span<const double> times, Engine engine = Engine::exact);

// The same computed by the given integrator (one thread).
DensitySet densitiesAt(const Conditions& conditions, const SweepPlan& plan, const Level& level,
                       std::span<const double> times, DaeIntegrator& integrator);

} // namespace flowchamber::testing
