// The sweep's CSV rows: each field in its shortest round-trip form, an empty field for a missing
// value, whatever repeats from row to row and whatever does not.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/sweepfiles/sweep_csv.hpp>

namespace flowchamber {
namespace {

constexpr double missing = std::numeric_limits<double>::quiet_NaN();

// A row's line made field by field, the plain way, to hold the writer's line against.
std::string lineOf(const SweepRow& row) {
    std::string line;
    auto number = [&](double v) {
        if (std::isfinite(v)) {
            char text[32];
            line.append(text, std::to_chars(text, text + sizeof text, v).ptr);
        }
        line += ',';
    };
    for (double v : row.parameters) number(v);
    for (double v : {row.time, row.xStar, row.rolling, row.adherent, row.transmigrated}) number(v);
    line += std::to_string(row.couplingSteps) + ",";
    number(row.couplingChange);
    line += std::to_string(row.gridPoints) + ",";
    number(row.gridChange);
    std::string flags;
    for (const auto& [flag, name] : {std::pair{valueFailed, "failed"}, std::pair{valueNotFinite, "not_finite"},
                                     std::pair{valueNegative, "negative"}, std::pair{valueNotConverged, "not_converged"}})
        if ((row.flags & flag) != 0) flags += (flags.empty() ? "" : ";") + std::string(name);
    return line + flags + "," + std::to_string(row.point) + "\n";
}

SweepRow rowAt(std::size_t point, double time, double xStar) {
    SweepRow row;
    row.point = point;
    row.parameters = {20, 500, 0.002, 0.001, 50, missing, 2, 5, 1};
    row.time = time;
    row.xStar = xStar;
    row.rolling = 355.25320198381337 * time / (1.0 + xStar);
    row.adherent = 9.635250559515276 + time * xStar;
    row.transmigrated = missing;
    row.couplingSteps = 1;
    row.couplingChange = missing;
    row.gridPoints = 11;
    row.gridChange = missing;
    return row;
}

std::string plainLines(const std::vector<SweepRow>& rows) {
    std::string text;
    for (const SweepRow& row : rows) text += lineOf(row);
    return text;
}

TEST(SweepCsv, ARowIsItsFieldsInTheHeadersOrderWithMissingValuesEmpty) {
    SweepRow row = rowAt(7, 30.5, 0.5);
    row.rolling = 355.25;
    row.adherent = 0.0;
    row.flags = valueNegative | valueNotConverged;
    EXPECT_EQ(sweepRowsText(std::vector<SweepRow>{row}),
              "20,500,0.002,0.001,50,,2,5,1,30.5,0.5,355.25,0,,1,,11,,negative;not_converged,7\n");
    const std::string header = sweepCsvHeader();
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), 19);
}

// Several points in one call (the Python module hands a whole sweep over), their exchanges, grids
// and changes differing from point to point, flags that change inside a point, more positions
// than the writer keeps the text of, and a position of -0 beside one of 0.
TEST(SweepCsv, RowsWhoseFieldsRepeatAndChangeAreEachWrittenAsOnTheirOwn) {
    std::vector<SweepRow> rows;
    for (std::size_t point = 0; point < 3; ++point)
        for (const double time : {60.0, 120.0, 120.0 + 1e-12})
            for (int k = 0; k <= 80; ++k) {
                SweepRow row = rowAt(point, time, k == 80 ? -0.0 : k / 79.0);
                if (point == 1) {
                    row.couplingSteps = 4;
                    row.couplingChange = 3.2e-4;
                    row.gridPoints = 41;
                    row.gridChange = 1.5e-5;
                    row.parameters[0] = 40;
                    row.transmigrated = 0.25 * k;
                }
                if (point == 2) row.gridChange = 1.5e-5 * (1 + k % 2); // changes from row to row
                row.flags = k % 3 == 0 ? 0u : k % 3 == 1 ? unsigned{valueNotConverged} : unsigned{valueFailed};
                if (row.flags == valueFailed) row.rolling = row.adherent = missing;
                rows.push_back(row);
            }
    const std::string text = sweepRowsText(rows);
    EXPECT_EQ(text, plainLines(rows));
    // Each point's rows written alone are the same lines.
    std::string alone;
    for (std::size_t point = 0; point < 3; ++point)
        alone += sweepRowsText(std::span<const SweepRow>(rows).subspan(point * 243, 243));
    EXPECT_EQ(alone, text);
    EXPECT_NE(text.find(",-0,"), std::string::npos);
}

} // namespace
} // namespace flowchamber
