#include <flowchamber/plot/gnuplot_script.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <flowchamber/plot/fixed_parameters.hpp>
#include <flowchamber/plot/plot_error.hpp>
#include <flowchamber/plot/swept_variables.hpp>
#include <flowchamber/plot/tidy_csv.hpp>

namespace flowchamber::plot {

namespace {

constexpr int panelWidth = 620;
constexpr int panelHeight = 520;

// Ten shades running from dark to light in the order of the column values, so that the
// family reads as a progression; point shapes differ as well for printing in grey.
constexpr std::array<std::string_view, gridSize> curveColours{
    "#440154", "#482475", "#414487", "#355F8D", "#2A788E", "#21918C", "#22A884", "#44BF70", "#7AD151", "#BDDF26"};
constexpr std::array<int, gridSize> curvePoints{7, 5, 9, 11, 13, 15, 7, 5, 9, 11};

struct Panel {
    std::string_view blockName;
    const DensityGrid& grid;
    std::string_view quantity;
};

std::vector<Panel> panelsOf(const RunResults& results) {
    std::vector<Panel> panels{{"$rolling", results.rolling, "rolling cells"},
                              {"$adherent", results.adherent, "adherent cells"}};
    if (results.transmigrated) panels.push_back({"$transmigrated", *results.transmigrated, "transmigrated cells"});
    return panels;
}

// About eight pixels a character in the 11-point title font, with room to spare.
std::size_t titleLineLength(std::size_t panelCount) { return panelCount * panelWidth / 8; }

// Lines joined into one gnuplot string expression; the line break is the only double-quoted
// part, since gnuplot would run commands in backquotes inside double quotes.
std::string gnuplotLines(const std::vector<std::string>& lines) {
    std::string expression;
    for (const std::string& line : lines) expression += (expression.empty() ? "" : ".\"\\n\".") + gnuplotString(line);
    return expression.empty() ? gnuplotString("") : expression;
}

std::string dataNumber(const Reading& value) { return value ? csvNumber(value) : "NaN"; }

std::string terminalCommands(const PlotTarget& target, std::size_t panelCount) {
    const std::string size = std::to_string(panelWidth * static_cast<int>(panelCount)) + "," + std::to_string(panelHeight);
    const std::string terminal = target.format == ImageFormat::svg
                                     ? "set terminal svg size " + size + " dynamic background rgb 'white' font 'Sans,12'"
                                     : "set terminal pngcairo size " + size + " background rgb 'white' font 'Sans,10'";
    return terminal + " noenhanced\nset output " + gnuplotString(target.outputPath) + "\n";
}

// One line per row value: the row value, then the ten cells of that row.
std::string dataBlock(const RunResults& results, const Panel& panel) {
    std::string block = std::string(panel.blockName) + " << EOD\n";
    for (int row = 1; row <= gridSize; ++row) {
        block += dataNumber(results.rowValues(row));
        for (int column = 1; column <= gridSize; ++column) block += " " + dataNumber(panel.grid(row, column));
        block += "\n";
    }
    return block + "EOD\n";
}

std::string styleCommands() {
    std::string commands = "set style data linespoints\nset grid\n"
                           "set key outside right top vertical\n"
                           "set offsets graph 0.03, graph 0.03, 0, 0\n";
    for (int k = 1; k <= gridSize; ++k) {
        const auto index = static_cast<std::size_t>(k - 1);
        commands += "set linetype " + std::to_string(k) + " lc rgb '" + std::string(curveColours[index]) +
                    "' lw 1.5 pt " + std::to_string(curvePoints[index]) + " ps 0.6\n";
    }
    return commands;
}

bool isDrawable(const RunResults& results, const DensityGrid& grid, int row, int column) {
    return results.rowValues(row).has_value() && grid(row, column).has_value();
}

// The columns with at least one point to draw; gnuplot refuses a curve without any.
std::vector<int> drawableColumns(const RunResults& results, const DensityGrid& grid) {
    std::vector<int> columns;
    for (int column = 1; column <= gridSize; ++column) {
        for (int row = 1; row <= gridSize; ++row) {
            if (isDrawable(results, grid, row, column)) {
                columns.push_back(column);
                break;
            }
        }
    }
    return columns;
}

int unreadableCount(const RunResults& results, const DensityGrid& grid) {
    int count = 0;
    for (int row = 1; row <= gridSize; ++row) {
        for (int column = 1; column <= gridSize; ++column) count += isDrawable(results, grid, row, column) ? 0 : 1;
    }
    return count;
}

// Autoscaling cannot span a single value (an all-zero table, say) without a warning, so such a
// range is widened here.
std::string rangeCommand(char axis, const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    if (values.empty() || *low != *high) return std::string("set autoscale ") + axis + (axis == 'x' ? "fix\n" : "\n");
    const double pad = std::max(1.0, std::fabs(*low) * 0.1);
    const double from = *low == 0.0 ? 0.0 : *low - pad;
    return std::string("set ") + axis + "range [" + csvNumber(from) + ":" + csvNumber(*low + pad) + "]\n";
}

std::string rangeCommands(const RunResults& results, const DensityGrid& grid) {
    std::vector<double> xs;
    std::vector<double> ys;
    for (int row = 1; row <= gridSize; ++row) {
        for (int column = 1; column <= gridSize; ++column) {
            if (!isDrawable(results, grid, row, column)) continue;
            xs.push_back(*results.rowValues(row));
            ys.push_back(*grid(row, column));
        }
    }
    return rangeCommand('x', xs) + rangeCommand('y', ys);
}

// A second title line for a table with values the file does not give as numbers.
std::vector<std::string> panelTitleLines(const RunResults& results, const Panel& panel) {
    std::vector<std::string> lines{"Run " + results.runDigits + " - " + panel.grid.title};
    const int unreadable = unreadableCount(results, panel.grid);
    if (unreadable > 0) {
        lines.push_back(std::to_string(unreadable) + (unreadable == 1 ? " value" : " values") +
                        " unreadable (too wide, NaN or Inf): gaps in the curves");
    }
    return lines;
}

std::string curveTitle(const RunResults& results, int column) {
    const Reading& value = results.columnValues(column);
    return value ? csvNumber(value) : "? (unreadable)";
}

std::string plotCommand(const RunResults& results, const Panel& panel) {
    const std::vector<int> columns = drawableColumns(results, panel.grid);
    if (columns.empty()) return "plot NaN notitle\n";
    std::string command = "plot";
    for (int column : columns) {
        command += (column == columns.front() ? " " : ", \\\n     ") + std::string(panel.blockName) + " using 1:" +
                   std::to_string(column + 1) + " linetype " + std::to_string(column) + " title " +
                   gnuplotString(curveTitle(results, column));
    }
    return command + "\n";
}

std::string panelCommands(const RunResults& results, const Panel& panel) {
    return "set title " + gnuplotLines(panelTitleLines(results, panel)) + "\n" +
           "set xlabel " + gnuplotString(axisTitle(results.rowLabel)) + "\n" +
           "set ylabel " + gnuplotString(std::string(panel.quantity) + " (cells/cm^2)") + "\n" +
           "set key title " + gnuplotString(axisTitle(results.columnLabel)) + "\n" +
           rangeCommands(results, panel.grid) + plotCommand(results, panel);
}

} // namespace

std::string gnuplotString(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        throw PlotError("gnuplot cannot take a text with a line break: " + std::string(text.substr(0, text.find_first_of("\r\n"))));
    }
    std::string literal = "'";
    for (char c : text) {
        if (c == '\'') literal += '\'';
        literal += c;
    }
    return literal + "'";
}

std::string gnuplotScript(const RunResults& results, const PlotTarget& target) {
    const std::vector<Panel> panels = panelsOf(results);
    std::string script = terminalCommands(target, panels.size());
    for (const Panel& panel : panels) script += dataBlock(results, panel);
    script += styleCommands();
    script += "set multiplot layout 1," + std::to_string(panels.size()) + " title " +
              gnuplotLines(wrappedParameterLines(fixedParameters(results), titleLineLength(panels.size()))) +
              " font ',11'\n";
    for (const Panel& panel : panels) script += panelCommands(results, panel);
    return script + "unset multiplot\nset output\n";
}

} // namespace flowchamber::plot
