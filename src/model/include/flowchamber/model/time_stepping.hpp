#pragma once

#include <cstdint>

#include <flowchamber/model/conditions.hpp>

namespace flowchamber {

// The output step of the dialogue program in scaled time tau = t vs / (2b).
inline const double dialogueOutputStep = static_cast<double>(0.02f);

// Length in seconds of one output step of the scaled time.
double outputStepSeconds(const Conditions& conditions, double outputStep);

// One more than the number of whole output steps that fit into the total time. Values beyond
// the 32-bit range saturate, and a total time that is not a number gives one step.
std::int32_t timeStepCountOf(const Conditions& conditions, double outputStep);

// The smallest total time, rounded up to a printable value, that gives ten output steps.
double smallestTotalTimeForTenSteps(const Conditions& conditions, double outputStep);

} // namespace flowchamber
