#include "fit_picture.hpp"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <optional>
#include <set>
#include <tuple>

#include <flowchamber/model/densities.hpp>
#include <flowchamber/gnuplot/gnuplot_script.hpp>
#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/model/number_text.hpp>

namespace flowchamber::fit {

namespace {

std::string number(double value, int digits = 9) { return shortNumber(value, digits); }

std::string positionLabel(int gridPoint) {
    char text[24];
    std::snprintf(text, sizeof text, "x* = %.1f", positionOfGridPoint(gridPoint));
    return text;
}

std::string blockName(const char* kind, std::size_t condition, MeasuredState state, int gridPoint) {
    return std::string("$") + kind + std::to_string(condition) + "_" + std::to_string(static_cast<int>(state)) + "_" +
           std::to_string(gridPoint);
}

// The area all counts were counted on, in cm^2; none when the file gives densities or the areas differ.
std::optional<double> commonArea(const MeasurementSet& data) {
    if (!data.hasCounts()) return std::nullopt;
    const double area = data.rows.front().area;
    for (const Measurement& m : data.rows)
        if (std::abs(m.area - area) > 1e-9 * area) return std::nullopt;
    return area;
}

// "theta_fr_per_m = 20.1 [19.8, 20.4]" for the key.
std::string estimateText(const ParameterResult& p, const std::string& name) {
    char text[200];
    const auto side = [](const std::optional<double>& v) { return v ? number(*v, 4) : std::string("open"); };
    std::snprintf(text, sizeof text, "%s = %s [%s, %s]", name.c_str(), number(p.estimate, 4).c_str(),
                  side(p.profileLower).c_str(), side(p.profileUpper).c_str());
    return text;
}

} // namespace

std::string fitPictureScript(const MeasurementSet& data, const FitResult& result, const std::vector<FittedCurve>& curves,
                             const std::string& outputPath, gnuplot::ImageFormat format) {
    const std::vector<MeasuredState> states = data.measuredStates();
    const std::size_t rows = data.conditions.size();
    const std::size_t columns = states.size();
    std::set<int> positions;
    for (const Measurement& m : data.rows) positions.insert(m.gridPoint);
    const auto colourOf = [&](int gridPoint) {
        return static_cast<int>(std::distance(positions.begin(), positions.find(gridPoint))) + 1;
    };
    // Counts on fields of one area are drawn as counted: cells per field.
    const std::optional<double> area = commonArea(data);
    const double scale = area ? *area : 1.0;
    const bool svg = format == gnuplot::ImageFormat::svg;

    std::string script = gnuplot::pictureStart(format, static_cast<int>(560 * columns),
                                               static_cast<int>(440 * rows + 40), svg ? 13 : 10, outputPath);
    // The measurements and the curves as data blocks: time, value (and the error bar's ends).
    for (const FittedCurve& curve : curves) {
        std::string lines;
        for (std::size_t k = 0; k < curve.times.size(); ++k)
            lines += number(curve.times[k]) + " " + number(curve.values[k] * scale) + "\n";
        script += gnuplot::dataBlock(blockName("fit", curve.condition, curve.bound ? MeasuredState::bound : measuredStateOf(curve.state), curve.gridPoint), lines);
    }
    std::set<std::tuple<std::size_t, int, int>> measured;
    for (const Measurement& m : data.rows) measured.emplace(m.condition, static_cast<int>(measuredStateOf(m)), m.gridPoint);
    const bool bars = data.hasCounts() || data.weighting != Weighting::equal;
    for (const auto& [condition, state, gridPoint] : measured) {
        std::string lines;
        for (const Measurement& m : data.rows) {
            if (!(m.condition == condition && static_cast<int>(measuredStateOf(m)) == state && m.gridPoint == gridPoint)) continue;
            double low = m.density, high = m.density;
            if (m.count && data.weighting == Weighting::countingError) {
                const auto [lo, hi] = countingInterval95(*m.count);
                low = lo / m.area;
                high = hi / m.area;
            } else if (data.weighting != Weighting::equal) {
                low = std::max(m.density - m.sd, 0.0);
                high = m.density + m.sd;
            }
            lines += number(m.time) + " " + number(m.density * scale) + " " + number(low * scale) + " " +
                     number(high * scale) + "\n";
        }
        script += gnuplot::dataBlock(blockName("measured", condition, static_cast<MeasuredState>(state), gridPoint), lines);
    }

    const std::string what = area ? "cells per field (" + number(*area * 100.0, 4) + " mm^2)" : std::string("cells/cm^2");
    const std::string bar = data.hasCounts() && data.weighting == Weighting::countingError ? ", bars: 95 % counting interval"
                            : bars                                                       ? ", bars: +-sd"
                                                                                         : "";
    script += "set multiplot layout " + std::to_string(rows) + "," + std::to_string(columns) + " title " +
              gnuplot::gnuplotString("Fit (" + std::string(likelihoodToString(result.likelihood)) + ", status " +
                                     std::string(fitStatusToString(result.status)) + "): measurements (points" + bar +
                                     ") and the fitted model (lines); estimates with 95 % profile intervals") +
              "\n";
    script += "set xlabel 'time of flow (s)'\nset ylabel " + gnuplot::gnuplotString(what) +
              "\nset key top left box opaque font '," + std::string(svg ? "10" : "8") + "'\nset grid\nset yrange [0:*]\n";
    for (std::size_t c = 0; c < rows; ++c)
        for (const MeasuredState state : states) {
            const std::string condition = conditionLabel(data.conditions[c]);
            script += "set title " +
                      gnuplot::gnuplotString(std::string(nameOf(state)) + " cells" + (condition.empty() ? "" : ", " + condition)) +
                      "\n";
            std::string plotLine;
            for (const auto& [mc, ms, g] : measured) {
                if (mc != c || ms != static_cast<int>(state)) continue;
                const std::string colour = " lc " + std::to_string(colourOf(g));
                plotLine += std::string(plotLine.empty() ? "plot " : ", ") + blockName("fit", c, state, g) +
                            " with lines lw 2" + colour + " title " + gnuplot::gnuplotString(positionLabel(g)) + ", " +
                            blockName("measured", c, state, g) +
                            (bars ? " using 1:2:3:4 with yerrorbars pt 7 ps 0.6" : " using 1:2 with points pt 7 ps 0.8") +
                            colour + " notitle";
            }
            // The estimates that hold for this condition, in the key.
            for (const ParameterResult& p : result.parameters)
                if (!p.condition || *p.condition == c)
                    plotLine += ", keyentry with lines lc rgb 'white' title " +
                                gnuplot::gnuplotString(estimateText(p, p.dispersion ? "dispersion" : std::string(keyOf(p.constant)))) +
                                " noenhanced";
            script += plotLine + "\n";
        }
    return script + gnuplot::pictureEnd();
}

} // namespace flowchamber::fit
