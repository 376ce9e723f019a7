// A sweep row's fields reached through the table of a sweep's columns: each column of numbers sets
// and reads the one field its name says, and no other.
#include <cstddef>

#include <gtest/gtest.h>

#include <flowchamber/configrun/config_sweep.hpp>

namespace flowchamber {
namespace {

TEST(SweepRowColumns, EachColumnOfNumbersSetsAndReadsItsOwnField) {
    SweepRow row;
    for (std::size_t k = 0; k < sweepColumns.size(); ++k)
        if (sweepColumns[k].field != SweepField::flags) row.setNumber(sweepColumns[k], static_cast<double>(100 + k));
    // The fields themselves, in the order of the CSV's columns.
    for (std::size_t p = 0; p < row.parameters.size(); ++p) EXPECT_EQ(row.parameters[p], 100.0 + static_cast<double>(p)) << p;
    EXPECT_EQ(row.time, 109.0);
    EXPECT_EQ(row.xStar, 110.0);
    EXPECT_EQ(row.rolling, 111.0);
    EXPECT_EQ(row.adherent, 112.0);
    EXPECT_EQ(row.transmigrated, 113.0);
    EXPECT_EQ(row.couplingSteps, 114);
    EXPECT_EQ(row.couplingChange, 115.0);
    EXPECT_EQ(row.gridPoints, 116);
    EXPECT_EQ(row.gridChange, 117.0);
    EXPECT_EQ(row.flags, 0u) << "the flags are words, not a column of numbers";
    EXPECT_EQ(row.point, 119u);
    for (std::size_t k = 0; k < sweepColumns.size(); ++k) {
        if (sweepColumns[k].field != SweepField::flags) {
            EXPECT_EQ(row.number(sweepColumns[k]), static_cast<double>(100 + k)) << sweepColumns[k].name;
        }
    }
}

} // namespace
} // namespace flowchamber
