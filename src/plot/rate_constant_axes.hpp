#pragma once

#include <flowchamber/plot/run_results.hpp>

namespace flowchamber::plot {

// The tables print the row values and the first column value with only two decimals, which
// turns small rate constants (a theta_ar of 0.002 /s, a theta_cc of 0.001) into 0.00. The echo
// lines of a swept rate constant carry its initial value and increment with three decimals.
// Rebuilds the ten values of a swept rate constant from them, provided that every value so
// rebuilt prints as the table prints it; otherwise the axis keeps the values of the table.
void sharpenRateConstantAxes(RunResults& results);

} // namespace flowchamber::plot
