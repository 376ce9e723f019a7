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

// Height steps that the search for the inlet height of landing cells takes at most: it climbs
// from the top of the near-wall band, 3a + lm, in steps of a thousandth of the cell radius, until
// it passes both the top plate and the band where the flow profile changes. Infinite when the
// climb would never get there: a step that is not a positive finite length, a start or an end
// that is not finite, or a step too small to change the height in double precision.
double settlingSearchSteps(const SimulationParameters& p);
inline constexpr double mostSettlingSearchSteps = 1e8;

// A number as a user reads it in a message (up to 6 significant digits).
std::string describeNumber(double value);

} // namespace flowchamber
