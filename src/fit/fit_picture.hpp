#pragma once

#include <string>
#include <vector>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/measurements.hpp>
#include <flowchamber/fitting/results.hpp>
#include <flowchamber/gnuplot/gnuplot_script.hpp>

namespace flowchamber::fit {

// The gnuplot script of the fit's picture: one panel per flow condition (rows) and measured state
// (columns); the measurements as points with error bars (their sd, or the 95 % counting interval of
// a count), the fitted model as lines, one colour per position along the chamber, and the estimates
// of the panel's condition with their intervals in its key. Counts counted on fields of one area
// are drawn as cells per field, as counted; otherwise as cells/cm^2.
std::string fitPictureScript(const MeasurementSet& data, const FitResult& result, const std::vector<FittedCurve>& curves,
                             const std::string& outputPath, gnuplot::ImageFormat format = gnuplot::ImageFormat::svg);

} // namespace flowchamber::fit
