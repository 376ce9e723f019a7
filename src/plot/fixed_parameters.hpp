#pragma once

#include <string>
#include <vector>

#include <flowchamber/plot/run_results.hpp>

namespace flowchamber::plot {

// The conditions every curve of the run shares, read from the echo lines: shear stress, inlet
// concentration, the rate constants that were not swept, and the time and position at which the
// results were taken when those were not swept. Values and units as printed, one entry each:
// "shear stress 2.000 dyn/cm^2", "Cb 1.000 million cells/ml", "Theta_fr = 0.000 /m", ...
std::vector<std::string> fixedParameters(const RunResults& results);

// The entries of `fixedParameters` joined by ", " into lines of at most `lineLength` characters,
// in their order (an entry longer than that gets a line of its own).
std::vector<std::string> wrappedParameterLines(const std::vector<std::string>& entries, std::size_t lineLength);

} // namespace flowchamber::plot
