#pragma once

#include <array>
#include <string>

namespace flowchamber {

inline constexpr int tableSize = 10;
inline constexpr int labelLength = 15;

// A 10 x 10 table of densities in cells/cm^2, indexed from 1: (p1 index, p2 index).
struct DensityTable {
    std::array<double, tableSize * tableSize> cells{};

    double& operator()(int row, int column) { return cells[index(row, column)]; }
    double operator()(int row, int column) const { return cells[index(row, column)]; }

private:
    static std::size_t index(int row, int column) {
        return static_cast<std::size_t>((row - 1) * tableSize + (column - 1));
    }
};

// Ten axis values, indexed from 1.
struct AxisValues {
    std::array<double, tableSize> values{};

    double& operator()(int k) { return values[static_cast<std::size_t>(k - 1)]; }
    double operator()(int k) const { return values[static_cast<std::size_t>(k - 1)]; }
};

// The results of a run over the ten values of the row variable p1 (the swept variable asked
// about first) and the ten values of the column variable p2.
struct ResultTables {
    std::string rowLabel = std::string(labelLength, ' ');
    AxisValues rowValues;
    std::string columnLabel = std::string(labelLength, ' ');
    AxisValues columnValues;
    DensityTable rolling;
    DensityTable adherent;
    DensityTable transmigrated;
};

} // namespace flowchamber
