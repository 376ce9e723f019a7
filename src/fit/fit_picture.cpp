#include "fit_picture.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include <flowchamber/model/densities.hpp>
#include <flowchamber/gnuplot/gnuplot_script.hpp>
#include <flowchamber/model/grid_positions.hpp>

namespace flowchamber::fit {

namespace {

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string positionLabel(int gridPoint) {
    char text[24];
    std::snprintf(text, sizeof text, "x* = %.1f", positionOfGridPoint(gridPoint));
    return text;
}

std::string blockName(const char* kind, std::size_t condition, CellState state, int gridPoint) {
    return std::string("$") + kind + std::to_string(condition) + "_" + std::to_string(static_cast<int>(state)) + "_" +
           std::to_string(gridPoint);
}

} // namespace

std::string fitPictureScript(const MeasurementSet& data, const std::vector<FittedCurve>& curves,
                             const std::string& svgPath) {
    const std::vector<CellState> states = data.statesMeasured();
    const std::size_t rows = data.conditions.size();
    const std::size_t columns = states.size();
    std::set<int> positions;
    for (const Measurement& m : data.rows) positions.insert(m.gridPoint);
    const auto colourOf = [&](int gridPoint) {
        return static_cast<int>(std::distance(positions.begin(), positions.find(gridPoint))) + 1;
    };

    std::string script = gnuplot::pictureStart(gnuplot::ImageFormat::svg, static_cast<int>(520 * columns),
                                               static_cast<int>(400 * rows + 40), 13, svgPath);
    // The measurements and the curves as data blocks: time, density.
    for (const FittedCurve& curve : curves) {
        std::string lines;
        for (std::size_t k = 0; k < curve.times.size(); ++k)
            lines += number(curve.times[k]) + " " + number(curve.values[k]) + "\n";
        script += gnuplot::dataBlock(blockName("fit", curve.condition, curve.state, curve.gridPoint), lines);
    }
    std::set<std::tuple<std::size_t, int, int>> measured;
    for (const Measurement& m : data.rows) measured.emplace(m.condition, static_cast<int>(m.state), m.gridPoint);
    for (const auto& [condition, state, gridPoint] : measured) {
        std::string lines;
        for (const Measurement& m : data.rows)
            if (m.condition == condition && static_cast<int>(m.state) == state && m.gridPoint == gridPoint)
                lines += number(m.time) + " " + number(m.density) + "\n";
        script += gnuplot::dataBlock(blockName("measured", condition, static_cast<CellState>(state), gridPoint), lines);
    }

    script += "set multiplot layout " + std::to_string(rows) + "," + std::to_string(columns) + " title " +
              gnuplot::gnuplotString("Fitted rate constants: measurements (points) and the fitted model (lines)") + "\n";
    script += "set xlabel 'time of flow (s)'\nset ylabel 'cells/cm^2'\nset key top left box opaque\nset grid\n"
              "set yrange [0:*]\n";
    for (std::size_t c = 0; c < rows; ++c)
        for (const CellState state : states) {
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
                            blockName("measured", c, state, g) + " with points pt 7 ps 0.8" + colour + " notitle";
            }
            script += plotLine + "\n";
        }
    return script + gnuplot::pictureEnd();
}

} // namespace flowchamber::fit
