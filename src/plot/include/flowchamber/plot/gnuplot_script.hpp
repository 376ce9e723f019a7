#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <flowchamber/gnuplot/gnuplot_script.hpp>
#include <flowchamber/plot/run_results.hpp>

namespace flowchamber::plot {

using gnuplot::ImageFormat;
using gnuplot::gnuplotString;

struct PlotTarget {
    ImageFormat format = ImageFormat::svg;
    std::string outputPath;
    bool logY = false; // densities on a logarithmic axis
};

// A complete gnuplot script that draws one panel per table, each a family of curves (one per
// column value, the row variable along x), with the data inline, and writes the picture to the
// target. Several runs that sweep the same two variables are drawn over each other, one line
// style a run. Each panel has its own compact legend, listed from top to bottom in the order in
// which the curves end on the right. Unreadable values are NaN in the data, which gnuplot leaves
// out of a curve as a gap; negative densities get a zero line and a note.
std::string gnuplotScript(const std::vector<RunResults>& runs, const PlotTarget& target);
std::string gnuplotScript(const RunResults& results, const PlotTarget& target);

// What the picture of a run cannot show, one line each for the user: row or column values that
// the file gives as asterisks. Empty when everything can be drawn.
std::vector<std::string> pictureNotes(const RunResults& results);

} // namespace flowchamber::plot
