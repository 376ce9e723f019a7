#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <flowchamber/model/names.hpp>
#include <flowchamber/model/run_parameters.hpp>

namespace flowchamber {

// What a column of a sweep's rows holds: one sweep point at one time of flow and one position.
enum class SweepField {
    parameter,      // one of the run's parameters, in the config's units (`index`: its RunParameter)
    time,           // s of flow
    xStar,          // position along the chamber, 0 (inlet) ... 1 (outlet)
    density,        // cells per cm^2 of floor (`index`: its CellState)
    couplingSteps,  // exchanges per time step behind the values
    couplingChange, // relative change of the values with the exchanges; none when fixed
    gridPoints,     // points of the finest grid behind the values
    gridChange,     // relative change between the last grid extrapolations; none for a fixed grid
    flags,          // what is wrong with the values, as flagText words it
    point,          // the sweep point, from 0 in the order of the whole sweep
};

struct SweepColumn {
    std::string_view name;  // the CSV's header, the explorer's "columns", the Python module's key
    std::string_view unit;  // empty for a pure number, a count or a text
    std::string_view holds; // what the column holds, in a few words
    SweepField field = SweepField::parameter;
    std::size_t index = 0;   // the parameter or the cell state, for those columns
    bool canBeEmpty = false; // a field left empty where a value is missing (NaN)
};

inline constexpr std::size_t sweepColumnCount = runParameterCount + 2 + cellStateCount + 6;

namespace detail {
constexpr std::array<SweepColumn, sweepColumnCount> sweepColumnsOf() {
    std::array<SweepColumn, sweepColumnCount> columns{};
    std::size_t k = 0;
    for (std::size_t p = 0; p < runParameterCount; ++p)
        columns[k++] = {runParameterNames[p].key, runParameterNames[p].unit, "the sweep point's value of the parameter",
                        SweepField::parameter, p};
    columns[k++] = {"time_s", "s", "time of flow of the reading", SweepField::time};
    columns[k++] = {"x_star", "", "position of the reading along the chamber, 0 (inlet) ... 1 (outlet)", SweepField::xStar};
    for (const CellState s : allCellStates)
        columns[k++] = {namesOf(s).column, "cells/cm²", "density of the state's cells on the floor", SweepField::density,
                        static_cast<std::size_t>(s)};
    columns[k++] = {"coupling_steps", "", "exchanges between the populations per time step behind the values",
                    SweepField::couplingSteps};
    columns[k++] = {"coupling_change", "", "largest relative change of the values with the exchanges; empty when fixed",
                    SweepField::couplingChange};
    columns[k++] = {"grid_points", "", "points of the finest grid along the chamber behind the values", SweepField::gridPoints};
    columns[k++] = {"grid_change", "", "largest relative change between the last grid extrapolations; empty when fixed",
                    SweepField::gridChange};
    columns[k++] = {"flags", "", "what is wrong with the values: failed, not_finite, negative, not_converged",
                    SweepField::flags};
    columns[k++] = {"sweep_point", "", "the sweep point, from 0 in the order of the whole sweep", SweepField::point};
    // Missing: the transmigration time without transmigration, the densities of a failed point (and
    // the transmigrated without transmigration), the changes of what is fixed.
    for (SweepColumn& column : columns)
        column.canBeEmpty = column.field == SweepField::density || column.field == SweepField::couplingChange ||
                            column.field == SweepField::gridChange ||
                            (column.field == SweepField::parameter &&
                             column.index == static_cast<std::size_t>(RunParameter::transmigrationTime));
    return columns;
}
} // namespace detail

// The columns of a sweep's rows in their order, for every form the rows take: the sweep tool's CSV,
// the explorer's tables and the Python module's columns.
inline constexpr std::array<SweepColumn, sweepColumnCount> sweepColumns = detail::sweepColumnsOf();

// The name of the column that holds a field (of a parameter or a density, the first one's).
constexpr std::string_view columnNameOf(SweepField field) {
    for (const SweepColumn& column : sweepColumns)
        if (column.field == field) return column.name;
    return {};
}

} // namespace flowchamber
