#pragma once

#include <string>
#include <vector>

#include <flowchamber/plot/run_results.hpp>

namespace flowchamber::plot {

// The conditions every curve of the run shares, read from the echo lines, in enhanced text with
// the numbers as printed less their trailing zeros: the flow (shear stress, rolling velocity,
// inlet concentration), the rate constants that were not swept, transmigration, the time of the
// run and the moment and place the tables give, then the chamber, the cells and the medium.
// For example "τ_w = 2 dyn/cm^2", "θ_{ra} = 500 1/m", "tables at t ≈ 301.59 s (last time step;
// total time 300 s)".
std::vector<std::string> fixedParameters(const RunResults& results);

// The entries joined by ", " into lines that show at most `lineLength` characters, in their
// order (an entry longer than that gets a line of its own).
std::vector<std::string> wrappedParameterLines(const std::vector<std::string>& entries, std::size_t lineLength);

// For several runs drawn together: the entries all of them share, then for each run that has
// others a line of its own, "Run 02: τ_w = 1.5 dyn/cm^2, ...", wrapped to `lineLength`.
std::vector<std::string> sharedParameterLines(const std::vector<RunResults>& runs, std::size_t lineLength);

} // namespace flowchamber::plot
