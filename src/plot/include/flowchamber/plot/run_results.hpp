#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace flowchamber::plot {

inline constexpr int gridSize = 10;

// A number as the results file shows it. Empty when the field holds no usable number: a value
// too wide for its field (asterisks) or a NaN/Inf. Such a value is unknown, never zero.
using Reading = std::optional<double>;

// One echo line of the run's parameters: label, value and unit as printed.
struct EchoLine {
    int lineNumber = 0;
    std::string label;
    std::string valueText;
    Reading value;
    std::string unit;
};

// Ten values of a swept variable, indexed from 1 like the tables.
struct AxisReadings {
    std::array<Reading, gridSize> values{};

    Reading& operator()(int k) { return values[static_cast<std::size_t>(k - 1)]; }
    const Reading& operator()(int k) const { return values[static_cast<std::size_t>(k - 1)]; }
};

// One 10 x 10 table in cells/cm^2, indexed (row, column) from 1.
struct DensityGrid {
    std::string title;
    std::array<Reading, gridSize * gridSize> cells{};

    Reading& operator()(int row, int column) { return cells[index(row, column)]; }
    const Reading& operator()(int row, int column) const { return cells[index(row, column)]; }

private:
    static std::size_t index(int row, int column) {
        return static_cast<std::size_t>((row - 1) * gridSize + (column - 1));
    }
};

// Everything a results file RUNnn.TXT holds that the plots and the CSV need. The row variable
// p1 runs down the tables, the column variable p2 across them; the labels are those of the
// tables with their padding removed ("time(s)", "x*", "theta_fr(/m)", ...).
struct RunResults {
    std::string runDigits;
    std::vector<EchoLine> echoes;
    std::string rowLabel;
    AxisReadings rowValues;
    std::string columnLabel;
    AxisReadings columnValues;
    DensityGrid rolling;
    DensityGrid adherent;
    std::optional<DensityGrid> transmigrated;
};

} // namespace flowchamber::plot
