#pragma once

#include <cstdint>
#include <string>

#include "dialogue/simulation_parameters.hpp"

namespace flowchamber {

// A yes/no reply is a yes exactly when the number read equals 1.
inline bool isYes(double reply) { return reply == 1.0; }

// Length in seconds of one output step of the scaled time.
double outputStepSeconds(const SimulationParameters& p, double outputStep);

// One more than the number of whole output steps that fit into the total time. Values beyond
// the 32-bit range saturate, and a total time that is not a number gives one step.
std::int32_t timeStepCountOf(const SimulationParameters& p, double outputStep);

// The smallest total time, rounded up to a printable value, that gives ten output steps.
double smallestTotalTimeForTenSteps(const SimulationParameters& p, double outputStep);

// A number as a user reads it in a message (up to 6 significant digits).
std::string describeNumber(double value);

} // namespace flowchamber
