#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dialogue/simulation_parameters.hpp"
#include "dialogue/stability_advice.hpp"
#include "dialogue/sweep_plan.hpp"

namespace flowchamber {

// Where and how the integration of a run gave up.
struct IntegrationFailure {
    RateValues rates{};            // the constants of the sweep point
    std::int32_t step = 0;         // the time step that failed, from 1
    std::int32_t stepCount = 0;    // time steps of the run
    std::string_view system;       // "near-wall", "contact" or "rolling"
    std::string_view integratorWords;
};

// The line that stops the run, in the user's words: the sweep point's constants, the time of flow
// in seconds, the system, the stability number that is exceeded if one is and what to change;
// the integrator's own words follow in brackets.
std::string integrationStopLine(const SimulationParameters& params, const SweepPlan& plan,
                                const IntegrationFailure& failure);

} // namespace flowchamber
