#pragma once

#include <optional>

#include <flowchamber/plot/run_results.hpp>

namespace flowchamber::plot {

// The run advances in whole time steps of 0.02 x 2b / vs seconds and takes one step past the
// last whole step within the total time, so the state in the tables is that of a moment a little
// after the total time typed (301.59 s for 300 s in the example chamber). This rebuilds that
// moment from the echo lines of the chamber, the cells, the medium and the total time. The echo
// lines print three decimals, so the result is as close as they allow: a value, never exact.
// Empty when an echo line is missing or unreadable or the cells do not settle.
std::optional<double> lastStepTime(const RunResults& results);

} // namespace flowchamber::plot
