#include <flowchamber/plot/gnuplot_script.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "fixed_parameters.hpp"
#include <flowchamber/plot/plot_error.hpp>
#include "plot_layout.hpp"
#include "plot_text.hpp"
#include "swept_variables.hpp"
#include "tidy_csv.hpp"

namespace flowchamber::plot {

using gnuplot::dataBlock;
using gnuplot::pictureEnd;
using gnuplot::pictureStart;

namespace {

// Ten shades running from dark to light in the order of the column values, so that the
// family reads as a progression; point shapes differ as well for printing in grey.
constexpr std::array<std::string_view, gridSize> curveColours{
    "#440154", "#482475", "#414487", "#355F8D", "#2A788E", "#21918C", "#22A884", "#44BF70", "#7AD151", "#BDDF26"};
constexpr std::array<int, gridSize> curvePoints{7, 5, 9, 11, 13, 15, 7, 5, 9, 11};
// Runs drawn together differ in dash and point shape; the colour stays that of the column value.
constexpr std::array<int, 5> runDashes{1, 2, 3, 4, 5};
constexpr std::array<int, 5> runPoints{7, 4, 8, 12, 14};
constexpr std::string_view zeroLineColour = "#C00000";

enum class Table { rolling, adherent, transmigrated };

struct PanelKind {
    Table table;
    std::string_view name;     // of the data blocks
    std::string_view quantity; // the y axis
};

constexpr std::array<PanelKind, 3> panelKinds{{{Table::rolling, "rolling", "rolling cells"},
                                               {Table::adherent, "adherent", "adherent cells"},
                                               {Table::transmigrated, "transmigrated", "transmigrated cells"}}};

const DensityGrid* gridOf(const RunResults& run, Table table) {
    switch (table) {
    case Table::rolling: return &run.rolling;
    case Table::adherent: return &run.adherent;
    case Table::transmigrated: return run.transmigrated ? &*run.transmigrated : nullptr;
    }
    return nullptr;
}

std::vector<PanelKind> panelsOf(const std::vector<RunResults>& runs) {
    std::vector<PanelKind> panels{panelKinds[0], panelKinds[1]};
    const bool anyTransmigration = std::any_of(runs.begin(), runs.end(), [](const RunResults& run) { return run.transmigrated.has_value(); });
    if (anyTransmigration) panels.push_back(panelKinds[2]);
    return panels;
}

std::string blockName(std::size_t run, const PanelKind& panel) {
    return "$run" + std::to_string(run + 1) + "_" + std::string(panel.name);
}

// Lines joined into one gnuplot string expression; the line break is the only double-quoted
// part, since gnuplot would run commands in backquotes inside double quotes.
std::string gnuplotLines(const std::vector<std::string>& lines) {
    std::string expression;
    for (const std::string& line : lines) expression += (expression.empty() ? "" : ".\"\\n\".") + gnuplotString(line);
    return expression.empty() ? gnuplotString("") : expression;
}

// A value as the data blocks give it: NaN for what is not drawn (unreadable, or not above zero on
// a logarithmic axis).
std::string dataNumber(const Reading& value, bool logY) {
    if (!value || (logY && !(*value > 0.0))) return "NaN";
    return csvNumber(value);
}

bool isDrawable(const RunResults& run, const DensityGrid& grid, int row, int column, bool logY) {
    const Reading& value = grid(row, column);
    return run.rowValues(row).has_value() && value.has_value() && (!logY || *value > 0.0);
}

struct PanelCounts {
    int unreadable = 0;  // cells of readable rows that the file does not give as numbers
    int belowZero = 0;   // negative densities
    int notPositive = 0; // zero or negative densities, which a log axis cannot show
    int drawable = 0;
};

PanelCounts countsOf(const std::vector<RunResults>& runs, const PanelKind& panel, bool logY) {
    PanelCounts counts;
    for (const RunResults& run : runs) {
        const DensityGrid* grid = gridOf(run, panel.table);
        if (!grid) continue;
        for (int row = 1; row <= gridSize; ++row) {
            if (!run.rowValues(row)) continue;
            for (int column = 1; column <= gridSize; ++column) {
                const Reading& value = (*grid)(row, column);
                if (!value) {
                    ++counts.unreadable;
                    continue;
                }
                if (*value < 0.0) ++counts.belowZero;
                if (!(*value > 0.0)) ++counts.notPositive;
                if (isDrawable(run, *grid, row, column, logY)) ++counts.drawable;
            }
        }
    }
    return counts;
}

std::string terminalCommands(const PlotTarget& target, const PictureLayout& layout) {
    return pictureStart(target.format, layout.widthPixels, layout.heightPixels, target.format == ImageFormat::svg ? 16 : 12,
                        target.outputPath);
}

// One line per row value: the row value, then the ten cells of that row.
std::string panelData(const RunResults& run, std::size_t runIndex, const PanelKind& panel, bool logY) {
    const DensityGrid* grid = gridOf(run, panel.table);
    if (!grid) return {};
    std::string lines;
    for (int row = 1; row <= gridSize; ++row) {
        lines += dataNumber(run.rowValues(row), false);
        for (int column = 1; column <= gridSize; ++column) lines += " " + dataNumber((*grid)(row, column), logY);
        lines += "\n";
    }
    return dataBlock(blockName(runIndex, panel), lines);
}

std::string styleCommands(bool logY) {
    std::string commands = "set style data linespoints\nset grid lc rgb '#DDDDDD'\nset border lw 1.2\n"
                           "set key outside right top vertical Left reverse samplen 1.5 spacing 1.05 width -1\n"
                           "set offsets graph 0.03, graph 0.03, 0, 0\nset format y '%g'\n";
    commands += logY ? "set logscale y\nset format y '10^{%L}'\n" : "unset logscale y\n";
    for (int k = 1; k <= gridSize; ++k) {
        const auto index = static_cast<std::size_t>(k - 1);
        commands += "set linetype " + std::to_string(k) + " lc rgb '" + std::string(curveColours[index]) + "' lw 2 pt " +
                    std::to_string(curvePoints[index]) + " ps 0.7\n";
    }
    return commands;
}

// The row values and densities that will be drawn, to decide the ranges.
struct DrawnValues {
    std::vector<double> xs;
    std::vector<double> ys;
};

DrawnValues drawnValues(const std::vector<RunResults>& runs, const PanelKind& panel, bool logY) {
    DrawnValues drawn;
    for (const RunResults& run : runs) {
        const DensityGrid* grid = gridOf(run, panel.table);
        if (!grid) continue;
        for (int row = 1; row <= gridSize; ++row) {
            for (int column = 1; column <= gridSize; ++column) {
                if (!isDrawable(run, *grid, row, column, logY)) continue;
                drawn.xs.push_back(*run.rowValues(row));
                drawn.ys.push_back(*(*grid)(row, column));
            }
        }
    }
    return drawn;
}

// Autoscaling cannot span a single value (an all-zero table, say) without a warning, so such a
// range is widened here.
std::string rangeCommand(char axis, const std::vector<double>& values, bool logarithmic) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    if (values.empty() || *low != *high) return std::string("set autoscale ") + axis + (axis == 'x' ? "fix\n" : "\n");
    if (logarithmic) {
        return std::string("set ") + axis + "range [" + csvNumber(*low / 2.0) + ":" + csvNumber(*low * 2.0) + "]\n";
    }
    const double pad = std::max(1.0, std::fabs(*low) * 0.1);
    const double from = *low == 0.0 ? 0.0 : *low - pad;
    return std::string("set ") + axis + "range [" + csvNumber(from) + ":" + csvNumber(*low + pad) + "]\n";
}

std::string tableNumber(const std::vector<RunResults>& runs, const PanelKind& panel) {
    for (const RunResults& run : runs) {
        if (const DensityGrid* grid = gridOf(run, panel.table)) {
            const auto colon = grid->title.find(':');
            if (colon != std::string::npos) return enhancedLiteral(grid->title.substr(0, colon)) + ": ";
        }
    }
    return {};
}

std::string capitalised(std::string_view text) {
    std::string shown(text);
    if (!shown.empty()) shown.front() = static_cast<char>(shown.front() - 'a' + 'A');
    return shown;
}

std::vector<std::string> panelTitleLines(const std::vector<RunResults>& runs, const PanelKind& panel,
                                         const PanelCounts& counts, bool logY) {
    std::vector<std::string> lines{"{/:Bold*1.1 " + tableNumber(runs, panel) + capitalised(panel.quantity) + "}"};
    auto plural = [](int n, std::string_view one, std::string_view many) {
        return std::to_string(n) + " " + std::string(n == 1 ? one : many);
    };
    if (counts.unreadable > 0) {
        lines.push_back("{/*0.8 " + plural(counts.unreadable, "value", "values") +
                        " unreadable (too wide, NaN or Inf): gaps in the curves}");
    }
    if (logY && counts.notPositive > 0) {
        lines.push_back("{/*0.8 " + plural(counts.notPositive, "value", "values") + " of zero or less left out of the log scale}");
    } else if (!logY && counts.belowZero > 0) {
        lines.push_back("{/*0.8 " + plural(counts.belowZero, "value", "values") +
                        " below zero (red line at 0): outside the model's limits}");
    }
    return lines;
}

std::string curveTitle(const std::vector<RunResults>& runs, int column) {
    std::vector<std::string> values;
    for (const RunResults& run : runs) {
        const Reading& value = run.columnValues(column);
        const std::string shown = value ? csvNumber(value) : "? (unreadable)";
        if (std::find(values.begin(), values.end(), shown) == values.end()) values.push_back(shown);
    }
    std::string title;
    for (const std::string& value : values) title += (title.empty() ? "" : " | ") + value;
    return title;
}

// The last value a curve draws on the right, for ordering the legend like the curves.
std::optional<double> endValue(const RunResults& run, const DensityGrid& grid, int column, bool logY) {
    std::optional<double> end;
    std::optional<double> endX;
    for (int row = 1; row <= gridSize; ++row) {
        if (!isDrawable(run, grid, row, column, logY)) continue;
        if (!endX || *run.rowValues(row) >= *endX) {
            endX = run.rowValues(row);
            end = grid(row, column);
        }
    }
    return end;
}

// The columns from the curve that ends highest to the one that ends lowest (in the first run
// that has the table), those with nothing to draw last.
std::vector<int> legendOrder(const std::vector<RunResults>& runs, const PanelKind& panel, bool logY) {
    std::vector<int> columns;
    for (int column = 1; column <= gridSize; ++column) columns.push_back(column);
    const RunResults* first = nullptr;
    for (const RunResults& run : runs) {
        if (gridOf(run, panel.table)) {
            first = &run;
            break;
        }
    }
    if (!first) return columns;
    const DensityGrid& grid = *gridOf(*first, panel.table);
    std::stable_sort(columns.begin(), columns.end(), [&](int a, int b) {
        const auto endA = endValue(*first, grid, a, logY);
        const auto endB = endValue(*first, grid, b, logY);
        if (endA && endB) return *endA > *endB;
        return endA.has_value() && !endB.has_value();
    });
    return columns;
}

bool columnIsDrawable(const RunResults& run, const DensityGrid& grid, int column, bool logY) {
    for (int row = 1; row <= gridSize; ++row) {
        if (isDrawable(run, grid, row, column, logY)) return true;
    }
    return false;
}

std::string curveStyle(std::size_t runCount, std::size_t run, int column) {
    std::string style = "linetype " + std::to_string(column);
    if (runCount > 1) {
        const std::size_t k = run % runDashes.size();
        style += " dashtype " + std::to_string(runDashes[k]) + " pointtype " + std::to_string(runPoints[k]);
    }
    return style;
}

std::string plotCommand(const std::vector<RunResults>& runs, const PanelKind& panel, bool logY) {
    std::vector<std::string> items;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const DensityGrid* grid = gridOf(runs[r], panel.table);
        if (!grid) continue;
        for (int column = 1; column <= gridSize; ++column) {
            // gnuplot refuses a curve without any point to draw.
            if (!columnIsDrawable(runs[r], *grid, column, logY)) continue;
            items.push_back(blockName(r, panel) + " using 1:" + std::to_string(column + 1) + " " +
                            curveStyle(runs.size(), r, column) + " notitle");
        }
    }
    // The legend, entry by entry, in the order in which the curves end.
    const bool overlaid = runs.size() > 1;
    for (int column : legendOrder(runs, panel, logY)) {
        items.push_back("keyentry with " + std::string(overlaid ? "lines" : "linespoints") + " linetype " +
                        std::to_string(column) + " title " + gnuplotString(enhancedLiteral(curveTitle(runs, column))));
    }
    if (overlaid) {
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const std::size_t k = r % runDashes.size();
            items.push_back("keyentry with linespoints lc rgb 'black' lw 2 dashtype " + std::to_string(runDashes[k]) +
                            " pointtype " + std::to_string(runPoints[k]) + " title " +
                            gnuplotString("Run " + enhancedLiteral(runs[r].runDigits)));
        }
    }
    std::string command = "plot";
    for (std::size_t k = 0; k < items.size(); ++k) command += (k == 0 ? " " : ", \\\n     ") + items[k];
    return command + "\n";
}

// A panel with nothing to draw still shows its frame and says why it is empty, without asking
// gnuplot for a curve it would complain about.
std::string emptyPanelCommands() {
    return "set xrange [0:1]\nset yrange [1:2]\nunset logscale y\nunset key\n"
           "set label 100 'no readable values to draw' at graph 0.5, graph 0.5 center\n"
           "plot 0 notitle\nunset label 100\nset key\n";
}

std::string panelCommands(const std::vector<RunResults>& runs, const PanelKind& panel, const ScreenBox& box,
                          bool logY) {
    const PanelCounts counts = countsOf(runs, panel, logY);
    const RunResults& first = runs.front();
    std::string commands = "set origin " + csvNumber(box.x) + "," + csvNumber(box.y) + "\nset size " +
                           csvNumber(box.width) + "," + csvNumber(box.height) + "\n";
    commands += "set title " + gnuplotLines(panelTitleLines(runs, panel, counts, logY)) + "\n";
    commands += "set xlabel " + gnuplotString(axisTitleMarkup(first.rowLabel)) + "\n";
    commands += "set ylabel " + gnuplotString(std::string(panel.quantity) + " (cells/cm^2)") + "\n";
    commands += "set key title " + gnuplotString(axisTitleMarkup(first.columnLabel)) + "\n";
    if (!logY && counts.belowZero > 0) {
        commands += "set xzeroaxis linetype -1 linecolor rgb '" + std::string(zeroLineColour) + "' linewidth 1.5\n";
    } else {
        commands += "unset xzeroaxis\n";
    }
    if (counts.drawable == 0) return commands + emptyPanelCommands() + (logY ? "set logscale y\n" : "");
    const DrawnValues drawn = drawnValues(runs, panel, logY);
    return commands + rangeCommand('x', drawn.xs, false) + rangeCommand('y', drawn.ys, logY) +
           plotCommand(runs, panel, logY);
}

std::vector<std::string> conditionLines(const std::vector<RunResults>& runs, std::size_t lineLength) {
    if (runs.size() == 1) return wrappedParameterLines(fixedParameters(runs.front()), lineLength);
    return sharedParameterLines(runs, lineLength);
}

std::string heading(const std::vector<RunResults>& runs) {
    if (runs.size() == 1) return "Run " + enhancedLiteral(runs.front().runDigits);
    std::string text = "Runs";
    for (const RunResults& run : runs) text += (text == "Runs" ? " " : ", ") + enhancedLiteral(run.runDigits);
    return text;
}

// The heading and the conditions as labels in screen coordinates, drawn with the first panel.
std::string conditionLabels(const std::vector<RunResults>& runs, const PictureLayout& layout,
                            const std::vector<std::string>& lines) {
    const ScreenBox& box = layout.conditions;
    const double lineHeight = static_cast<double>(conditionLinePixels) / layout.heightPixels;
    const double top = box.y + box.height - 1.2 * lineHeight;
    const double left = box.x + (layout.conditionsCentred ? box.width / 2.0 : 0.06 * box.width);
    const std::string place = layout.conditionsCentred ? " center" : " left";
    std::string labels;
    int tag = 1;
    std::vector<std::string> all{"{/:Bold*1.1 " + heading(runs) + "}"};
    if (!layout.conditionsCentred) all.push_back(""); // a list in its cell: a blank line after the heading
    all.insert(all.end(), lines.begin(), lines.end());
    for (std::size_t k = 0; k < all.size(); ++k) {
        const double y = top - static_cast<double>(k) * lineHeight;
        labels += "set label " + std::to_string(tag++) + " " + gnuplotString(all[k]) + " at screen " + csvNumber(left) +
                  ", screen " + csvNumber(y) + place + "\n";
    }
    return labels;
}

} // namespace


std::string gnuplotScript(const std::vector<RunResults>& runs, const PlotTarget& target) {
    if (runs.empty()) throw PlotError("no run to draw");
    const std::vector<PanelKind> panels = panelsOf(runs);
    // Two panels put the conditions across the top, whose height depends on how many lines they take.
    PictureLayout layout = pictureLayout(panels.size(), 0);
    const std::vector<std::string> lines = conditionLines(runs, layout.conditionLineLength);
    layout = pictureLayout(panels.size(), lines.size() + 1);

    std::string script = terminalCommands(target, layout);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        for (const PanelKind& panel : panels) script += panelData(runs[r], r, panel, target.logY);
    }
    script += styleCommands(target.logY);
    script += "set multiplot\n" + conditionLabels(runs, layout, lines);
    for (std::size_t k = 0; k < panels.size(); ++k) {
        script += panelCommands(runs, panels[k], layout.panels[k], target.logY);
        if (k == 0) script += "unset label\n"; // the conditions are drawn once
    }
    return script + pictureEnd();
}

std::string gnuplotScript(const RunResults& results, const PlotTarget& target) {
    return gnuplotScript(std::vector<RunResults>{results}, target);
}

std::vector<std::string> pictureNotes(const RunResults& results) {
    std::vector<std::string> notes;
    int unreadableRows = 0;
    for (int row = 1; row <= gridSize; ++row) unreadableRows += results.rowValues(row) ? 0 : 1;
    const std::string rowName = variableName(results.rowLabel);
    if (unreadableRows == gridSize) {
        notes.push_back("none of the ten " + rowName + " values of the rows can be read (asterisks, NaN or Inf), "
                        "so the panels have nothing to draw; the CSV leaves them empty");
    } else if (unreadableRows > 0) {
        notes.push_back(std::to_string(unreadableRows) + " of the ten " + rowName +
                        " values of the rows cannot be read (asterisks, NaN or Inf); those rows are left out of the curves");
    }
    int unreadableColumns = 0;
    for (int column = 1; column <= gridSize; ++column) unreadableColumns += results.columnValues(column) ? 0 : 1;
    if (unreadableColumns > 0) {
        notes.push_back(std::to_string(unreadableColumns) + " of the ten " + variableName(results.columnLabel) +
                        " values of the columns cannot be read; their curves are labelled '? (unreadable)'");
    }
    return notes;
}

} // namespace flowchamber::plot
