#pragma once

#include <string>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber {

// The line that stops the run, in the user's words: the sweep point's constants, the time of flow
// in seconds, the system, the stability number that is exceeded if one is and what to change;
// the integrator's own words follow in brackets.
std::string integrationStopLine(const Conditions& params, const SweepPlan& plan,
                                const IntegrationFailure& failure);

} // namespace flowchamber
