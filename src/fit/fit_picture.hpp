#pragma once

#include <string>
#include <vector>

#include <flowchamber/fitting/measurements.hpp>
#include <flowchamber/fitting/results.hpp>

namespace flowchamber::fit {

// The gnuplot script of the fit's picture (SVG): one panel per flow condition (rows) and measured
// state (columns); the measurements as points, the fitted model as lines, one colour per position
// along the chamber.
std::string fitPictureScript(const MeasurementSet& data, const std::vector<FittedCurve>& curves,
                             const std::string& svgPath);

} // namespace flowchamber::fit
