// The table of a sweep's columns: the names the sweep tool's CSV has always had, in its order,
// each once, and each column's parameter or cell state the one its name says.
#include <cstddef>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include <flowchamber/model/sweep_columns.hpp>

namespace flowchamber {
namespace {

TEST(SweepColumns, NamesAreThoseOfTheSweepCsvInItsOrder) {
    constexpr std::string_view names[] = {
        "theta_fr_per_m", "theta_ra_per_m", "theta_cc", "theta_ar_per_s", "theta_rf_per_m", "transmigration_time_s",
        "shear_stress_dyn_per_cm2", "rolling_velocity_um_per_s", "inlet_concentration_million_per_ml", "time_s", "x_star",
        "rolling_cells_per_cm2", "adherent_cells_per_cm2", "transmigrated_cells_per_cm2", "coupling_steps",
        "coupling_change", "grid_points", "grid_change", "flags", "sweep_point"};
    ASSERT_EQ(std::size(names), sweepColumns.size());
    std::set<std::string_view> seen;
    for (std::size_t k = 0; k < sweepColumns.size(); ++k) {
        EXPECT_EQ(sweepColumns[k].name, names[k]) << k;
        EXPECT_TRUE(seen.insert(sweepColumns[k].name).second) << sweepColumns[k].name << " twice";
        EXPECT_FALSE(sweepColumns[k].holds.empty()) << sweepColumns[k].name;
    }
}

TEST(SweepColumns, EachColumnHoldsWhatItsNameSays) {
    std::set<SweepField> single;
    std::size_t parameters = 0, densities = 0;
    for (const SweepColumn& column : sweepColumns) {
        switch (column.field) {
        case SweepField::parameter:
            EXPECT_EQ(column.index, parameters++) << column.name;
            EXPECT_EQ(column.name, keyOf(static_cast<RunParameter>(column.index)));
            EXPECT_EQ(column.unit, namesOf(static_cast<RunParameter>(column.index)).unit) << column.name;
            break;
        case SweepField::density:
            EXPECT_EQ(column.index, densities++) << column.name;
            EXPECT_EQ(column.name, namesOf(static_cast<CellState>(column.index)).column);
            EXPECT_EQ(column.unit, "cells/cm²") << column.name;
            break;
        default: EXPECT_TRUE(single.insert(column.field).second) << column.name << ": a second column of its field";
        }
    }
    EXPECT_EQ(parameters, static_cast<std::size_t>(runParameterCount));
    EXPECT_EQ(densities, static_cast<std::size_t>(cellStateCount));
    EXPECT_EQ(single.size(), 8u) << "time, position, the exchanges and the grid with their changes, flags, sweep point";
    std::set<std::string_view> canBeEmpty;
    for (const SweepColumn& column : sweepColumns)
        if (column.canBeEmpty) canBeEmpty.insert(column.name);
    EXPECT_EQ(canBeEmpty, (std::set<std::string_view>{"transmigration_time_s", "rolling_cells_per_cm2", "adherent_cells_per_cm2",
                                                      "transmigrated_cells_per_cm2", "coupling_change", "grid_change"}));
    EXPECT_EQ(columnNameOf(SweepField::parameter), "theta_fr_per_m");
    EXPECT_EQ(columnNameOf(SweepField::density), "rolling_cells_per_cm2");
    EXPECT_EQ(columnNameOf(SweepField::time), "time_s");
    EXPECT_EQ(columnNameOf(SweepField::gridPoints), "grid_points");
    EXPECT_EQ(columnNameOf(SweepField::point), "sweep_point");
    EXPECT_EQ(sweepColumns[0].unit, "1/m");
    EXPECT_EQ(sweepColumns[5].unit, "s");
    EXPECT_EQ(sweepColumns[9].unit, "s");
}

} // namespace
} // namespace flowchamber
