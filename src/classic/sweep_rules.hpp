#pragma once

#include <string>

#include <flowchamber/model/plan_checks.hpp>
#include <flowchamber/model/time_stepping.hpp>

namespace flowchamber {

// A yes/no reply is a yes exactly when the number read equals 1.
inline bool isYes(double reply) { return reply == 1.0; }

// A number as a user reads it in a message (up to 6 significant digits).
std::string describeNumber(double value);

} // namespace flowchamber
