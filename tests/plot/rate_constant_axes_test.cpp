/*
 * Checks that sharpenRateConstantAxes replaces axis values the tables print too coarsely by values
 * rebuilt from the echo lines. Each test parses a fixture's text and sharpens the result in place
 * through sharpened; withEchoValue first puts a contradicting or unreadable value into one echo
 * line. When the echo lines do not fit the printed axis, the table's own values must stay.
 */
#include "plot/rate_constant_axes.hpp"

#include <gtest/gtest.h>

#include "plot/results_parser.hpp"
#include "plot_test_support.hpp"

namespace flowchamber::plot {
namespace {

using testing::fixtureText;
using testing::joinCrLf;
using testing::lineStartingWith;
using testing::splitCrLf;

RunResults sharpened(const std::string& text) {
    RunResults results = parseResultsText(text, "RUN.TXT");
    sharpenRateConstantAxes(results);
    return results;
}

// The echo line `label` of a fixture with another value field.
std::string withEchoValue(const std::string& fixture, const std::string& label, const std::string& valueField) {
    std::vector<std::string> lines = splitCrLf(fixtureText(fixture));
    lines[static_cast<std::size_t>(lineStartingWith(lines, label) - 1)].replace(40, 8, valueField);
    return joinCrLf(lines);
}

TEST(RateConstantAxes, RebuildsARowVariablePrintedWithTooFewDecimals) {
    // theta_ar 0, 0.002, ... 0.018 /s, printed down the side as 0.00, 0.00, 0.00, 0.01, ...
    const RunResults results = sharpened(fixtureText("RUN24.TXT"));
    // Row 10 becomes 0.002 * 9 = 0.018 where the table prints 0.02; the tolerance only allows for
    // rounding in the arithmetic.
    for (int k = 1; k <= gridSize; ++k) EXPECT_NEAR(*results.rowValues(k), 0.002 * (k - 1), 1e-15) << k;
    for (int k = 1; k <= gridSize; ++k) EXPECT_EQ(results.columnValues(k), 100.0 - 10.0 * (k - 1)) << k;
}

TEST(RateConstantAxes, RebuildsTheFirstColumnValue) {
    const RunResults results = sharpened(fixtureText("RUN23.TXT"));
    // The header prints this value with two decimals, as 0.00, so 0.001 can only come from the
    // echo lines.
    EXPECT_EQ(results.columnValues(1), 0.001);
    EXPECT_EQ(results.columnValues(10), 0.01);
    EXPECT_EQ(results.rowValues(1), 0.1);   // x* has no echo lines and keeps the table's values
}

TEST(RateConstantAxes, KeepsTheTableWhenTheEchoLinesDisagreeOrAreIncomplete) {
    // Steps of 0.002 rounded to two decimals: 0.004 still gives 0.00, 0.006 to 0.014 give 0.01,
    // and 0.016 gives 0.02.
    const double printed[] = {0.0, 0.0, 0.0, 0.01, 0.01, 0.01, 0.01, 0.01, 0.02, 0.02};
    const std::string cases[] = {
        withEchoValue("RUN24.TXT", "Increment Theta_ar=", "   0.004"),   // 0.036 would print as 0.04
        withEchoValue("RUN24.TXT", "Theta_ar0=", "   0.005"),            // 0.005 would print as 0.01
        withEchoValue("RUN24.TXT", "Total number of Theta_ar values=", "     9"),
        withEchoValue("RUN24.TXT", "Increment Theta_ar=", "********"),
    };
    for (const std::string& text : cases) {
        const RunResults results = sharpened(text);
        for (int k = 1; k <= gridSize; ++k) EXPECT_EQ(results.rowValues(k), printed[k - 1]) << k;
    }
}

} // namespace
} // namespace flowchamber::plot
