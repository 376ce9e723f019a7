#pragma once

#include <string>
#include <string_view>

#include <flowchamber/plot/run_results.hpp>

namespace flowchamber::plot {

enum class ImageFormat { svg, png };

struct PlotTarget {
    ImageFormat format = ImageFormat::svg;
    std::string outputPath;
};

// A complete gnuplot script that draws one panel per table of the run side by side, each a
// family of curves (one per column value, the row variable along x), with the data inline, and
// writes the picture to the target. Unreadable values are NaN in the data, which gnuplot leaves
// out of a curve as a gap.
std::string gnuplotScript(const RunResults& results, const PlotTarget& target);

// A text as a gnuplot string literal: single quotes, a quote inside written twice. Throws
// PlotError for a line break, which a gnuplot string cannot hold.
std::string gnuplotString(std::string_view text);

} // namespace flowchamber::plot
