#pragma once

#include <flowchamber/gnuplot/gnuplot_error.hpp>

namespace flowchamber::plot {

// A plot that cannot be made: gnuplot's failures and the plot's own (runs that cannot be drawn
// together, an output that cannot be written) alike, one line for the user.
using PlotError = gnuplot::GnuplotError;

} // namespace flowchamber::plot
