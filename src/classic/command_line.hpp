#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace flowchamber {

inline constexpr int exitRunStopped = 1;
inline constexpr int exitUsage = 2;

// The dialogue program takes no arguments; --help and --version are answered here, on `out`,
// and anything else gets one usage line on `err`. Returns the exit status when the program is to
// end without a run, nothing when the run is to start (no arguments at all).
std::optional<int> answerCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace flowchamber
