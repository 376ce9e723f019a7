// The program's own report writer against this reader: whatever flowchamber writes into the
// tables must come back as the same numbers, or as missing where the field cannot hold one.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <flowchamber/report/result_tables.hpp>
#include "plot/results_parser.hpp"
#include "plot_test_support.hpp"
#include <flowchamber/report/echo_lines.hpp>
#include <flowchamber/report/results_report.hpp>
#include <flowchamber/textio/number_fields.hpp>
#include <flowchamber/textio/results_file.hpp>

namespace flowchamber::plot {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Fills the tables with values that are hard on fixed-width fields: thirds and sevenths that no
// decimal field holds exactly, negative numbers, tiny ones, and single cells that are not finite
// or too wide.
ResultTables tablesWithAwkwardCells() {
    ResultTables tables;
    tables.rowLabel = textField("theta_ra(/m)", labelLength);
    tables.columnLabel = textField("theta_ar(/s)", labelLength);
    for (int k = 1; k <= tableSize; ++k) {
        // The 0.004 is lost in a field of two decimals: row 1 holds 10.004 and prints as 10.00.
        tables.rowValues(k) = 10.0 * k + 0.004;
        // The first value, 0.0015, prints as 0.00 in its two decimals, while the others have
        // three.
        tables.columnValues(k) = 0.0015 * k;
        for (int j = 1; j <= tableSize; ++j) {
            tables.rolling(k, j) = 1000.0 * k + j / 8.0 + 1.0 / 3.0;
            tables.adherent(k, j) = -(k * j) / 7.0;
            // Falls to 0.5^10 = 0.00098 in row 10, column 1, which prints as 0.001.
            tables.transmigrated(k, j) = std::pow(0.5, k) * j;
        }
    }
    tables.rolling(2, 3) = std::nan("");
    tables.rolling(7, 8) = -infinity;
    tables.adherent(4, 5) = infinity;
    tables.adherent(1, 1) = 99999999999.999;     // just fits its 15 columns
    tables.transmigrated(6, 7) = 1e15;          // needs 20: asterisks
    return tables;
}

// Writes the run number, a blank line and two echo lines ahead of the report, in the order the
// reader expects, then parses the file from disk.
RunResults writtenAndReadBack(const ResultTables& tables, bool transmigration, const std::filesystem::path& path) {
    ResultsFile file;
    file.create(path.string());
    writeFileMessage(file, {std::string_view("Run number   42:Simulation Result")});
    writeFileMessage(file, {});
    file.writeLine(valueEchoLine("Shear stress:", 2.0, " dyn/cm^2"));
    file.writeLine(countEchoLine("Total number of Theta_ra values=", 10));
    writeReport(transmigration, tables, file);
    return readResultsFile(path);
}

// What a field of `decimals` decimals can tell of `value`: the value to within half its last
// digit, or nothing when the value is not finite or too wide for 15 columns.
void expectReadBack(const Reading& read, double written, int decimals, const std::string& where) {
    // The writer's own fixedField decides whether a value fits: 1e15 with three decimals becomes
    // asterisks and must be read back as missing.
    const bool fits = std::isfinite(written) && fixedField(written, 15, decimals).find('*') == std::string::npos;
    // A mismatch leaves this function, so the value is dereferenced below only when there is one.
    ASSERT_EQ(read.has_value(), fits) << where;
    if (fits) {
        // For three decimals the bound is 0.0005; the tiny factor lets a value exactly halfway
        // pass despite binary rounding.
        EXPECT_NEAR(*read, written, 0.5 * std::pow(10.0, -decimals) * (1 + 1e-9)) << where;
    }
}

void expectSameTable(const DensityGrid& read, const DensityTable& written, const std::string& name) {
    for (int i = 1; i <= tableSize; ++i) {
        for (int j = 1; j <= tableSize; ++j) {
            expectReadBack(read(i, j), written(i, j), 3, name + " " + std::to_string(i) + "," + std::to_string(j));
        }
    }
}

// Writes the same tables with and without Table III under one path and compares each number read
// back with the one in memory, not with the text.
TEST(ReportRoundTrip, ReadsBackEveryNumberTheReportWrites) {
    testing::ScratchFolder folder("round-trip");
    const ResultTables tables = tablesWithAwkwardCells();
    for (bool transmigration : {true, false}) {
        SCOPED_TRACE(transmigration ? "with transmigration" : "without transmigration");
        const RunResults read = writtenAndReadBack(tables, transmigration, folder.path() / "RUN42.TXT");
        EXPECT_EQ(read.runDigits, "42");
        EXPECT_EQ(read.rowLabel, "theta_ra(/m)");
        EXPECT_EQ(read.columnLabel, "theta_ar(/s)");
        for (int k = 1; k <= tableSize; ++k) {
            expectReadBack(read.rowValues(k), tables.rowValues(k), 2, "row value");
            // Only the first column value is printed with two decimals, so it gets the wider
            // tolerance.
            expectReadBack(read.columnValues(k), tables.columnValues(k), k == 1 ? 2 : 3, "column value");
        }
        expectSameTable(read.rolling, tables.rolling, "rolling");
        expectSameTable(read.adherent, tables.adherent, "adherent");
        ASSERT_EQ(read.transmigrated.has_value(), transmigration);
        if (transmigration) {
            expectSameTable(*read.transmigrated, tables.transmigrated, "transmigrated");
        }
        // Two of the cells that cannot be printed as numbers are named outright, so that the check
        // does not rest on expectReadBack alone.
        EXPECT_FALSE(read.rolling(2, 3).has_value());
        EXPECT_FALSE(read.adherent(4, 5).has_value());
        // The shear stress and the count written ahead of the report, in that order; the second
        // carries the 10.
        ASSERT_EQ(read.echoes.size(), 2u);
        EXPECT_EQ(read.echoes[1].value, 10.0);
    }
}

} // namespace
} // namespace flowchamber::plot
