// The sweep tool's CSV against the table of its columns: the header is the table's names, byte for
// byte as the files have always begun, and each field of a row lands in the column the table gives
// it.
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/model/sweep_columns.hpp>
#include <flowchamber/model/value_flags.hpp>
#include <flowchamber/sweepfiles/sweep_csv.hpp>

namespace flowchamber {
namespace {

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields(1);
    for (const char c : line) {
        if (c == ',') fields.emplace_back();
        else fields.back() += c;
    }
    return fields;
}

TEST(SweepCsv, TheHeaderIsTheTablesNamesAsTheFilesBegin) {
    EXPECT_EQ(sweepCsvHeader(),
              "theta_fr_per_m,theta_ra_per_m,theta_cc,theta_ar_per_s,theta_rf_per_m,transmigration_time_s,"
              "shear_stress_dyn_per_cm2,rolling_velocity_um_per_s,inlet_concentration_million_per_ml,time_s,x_star,"
              "rolling_cells_per_cm2,adherent_cells_per_cm2,transmigrated_cells_per_cm2,coupling_steps,coupling_change,"
              "grid_points,grid_change,flags,sweep_point\n");
}

TEST(SweepCsv, EachFieldOfARowIsWrittenInItsTablesColumn) {
    // A value of its own in every field, and missing values where the CSV leaves a field empty.
    SweepRow row;
    for (std::size_t k = 0; k < row.parameters.size(); ++k) row.parameters[k] = 1.5 + static_cast<double>(k);
    row.parameters[static_cast<std::size_t>(RunParameter::transmigrationTime)] = std::nan("");
    row.time = 60.25;
    row.xStar = 0.7;
    row.rolling = 101.5;
    row.adherent = 202.5;
    row.transmigrated = std::nan("");
    row.couplingSteps = 4;
    row.couplingChange = 0.125;
    row.gridPoints = 41;
    row.gridChange = std::nan("");
    row.flags = valueNegative | valueNotConverged;
    row.point = 17;
    const auto expected = [](const SweepColumn& column) -> std::string {
        switch (column.field) {
        case SweepField::parameter: return column.index == 5 ? "" : std::to_string(column.index + 1) + ".5";
        case SweepField::time: return "60.25";
        case SweepField::xStar: return "0.7";
        case SweepField::density: return column.index == 0 ? "101.5" : column.index == 1 ? "202.5" : "";
        case SweepField::couplingSteps: return "4";
        case SweepField::couplingChange: return "0.125";
        case SweepField::gridPoints: return "41";
        case SweepField::gridChange: return "";
        case SweepField::flags: return "negative;not_converged";
        case SweepField::point: return "17";
        }
        return "?";
    };
    const std::string text = sweepRowsText(std::span<const SweepRow>(&row, 1));
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    const std::vector<std::string> fields = fieldsOf(text.substr(0, text.size() - 1));
    ASSERT_EQ(fields.size(), sweepColumns.size()) << text;
    for (std::size_t k = 0; k < fields.size(); ++k) EXPECT_EQ(fields[k], expected(sweepColumns[k])) << sweepColumns[k].name;
}

} // namespace
} // namespace flowchamber
