/*
 * Checks the CSV text made from a results file, from whole tables down to single fields. The
 * golden cases send a fixture through the parser, the axis sharpening and the CSV writer in that
 * order. The remaining cases change parsed cells by hand or call the number and text formatters
 * directly.
 */
#include "plot/tidy_csv.hpp"

#include <gtest/gtest.h>

#include "plot/rate_constant_axes.hpp"
#include "plot/results_parser.hpp"
#include "plot_test_support.hpp"

namespace flowchamber::plot {
namespace {

using testing::fixtureText;

std::string csvOf(const std::string& fixture) {
    RunResults results = parseResultsText(fixtureText(fixture), fixture);
    // Changes the parsed results in place, so it has to run before they are written out.
    sharpenRateConstantAxes(results);
    return tidyCsv(results);
}

// The goldens are written by fixtures/make_fixtures.py from the formulas of the tables.
TEST(TidyCsv, EqualsTheGoldenFileByteForByte) {
    for (const char* run : {"RUN21", "RUN22", "RUN23", "RUN24"}) {
        SCOPED_TRACE(run);
        EXPECT_EQ(csvOf(std::string(run) + ".TXT"), fixtureText(std::string(run) + ".csv"));
    }
}

TEST(TidyCsv, UnreadableCellsAndAbsentTransmigrationAreEmptyFields) {
    RunResults results = parseResultsText(fixtureText("RUN23.TXT"), "RUN23.TXT");
    results.rolling(1, 2) = std::nullopt;
    results.adherent(1, 2) = 0.0;
    const std::string csv = tidyCsv(results);
    // Skips two line ends, so the third line of the text is compared, the one that holds cell (1,
    // 2).
    const std::size_t second = csv.find('\n', csv.find('\n') + 1) + 1;
    const std::string line = csv.substr(second, csv.find('\n', second) - second);
    // The empty field before the 0 is the unset rolling cell, and the closing comma leaves the
    // transmigration field empty. A true zero is still written as 0, which keeps it apart from an
    // absent value.
    EXPECT_EQ(line, "x*,0.1,theta_cc,0.002,,0,");
}

TEST(TidyCsv, NumbersInTheirShortestExactForm) {
    struct Case {
        Reading value;
        const char* text;
    };
    const Case cases[] = {
        {10.0, "10"},
        {0.002, "0.002"},
        {-3.25, "-3.25"},
        {-0.0, "0"},
        {1e-7, "0.0000001"},
        {99999999999.999, "99999999999.999"},
        {1e20, "100000000000000000000"},
        {0.1 + 0.2, "0.30000000000000004"},   // the double as it is, not rounded for show
        {std::nullopt, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(csvNumber(c.value), c.text) << c.text;
}

TEST(TidyCsv, QuotesTextsOnlyWhenTheyNeedIt) {
    EXPECT_EQ(csvText("theta_fr(/m)"), "theta_fr(/m)");
    EXPECT_EQ(csvText("a,b"), "\"a,b\"");
    EXPECT_EQ(csvText("say \"x\""), "\"say \"\"x\"\"\"");
}

} // namespace
} // namespace flowchamber::plot
