#include <flowchamber/plot/gnuplot_script.hpp>

#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include <flowchamber/plot/fixed_parameters.hpp>
#include <flowchamber/plot/plot_error.hpp>
#include <flowchamber/plot/rate_constant_axes.hpp>
#include <flowchamber/plot/results_parser.hpp>
#include "plot_test_support.hpp"

namespace flowchamber::plot {
namespace {

using testing::fixtureText;

RunResults fixture(const std::string& name) {
    RunResults results = parseResultsText(fixtureText(name), name);
    sharpenRateConstantAxes(results);
    return results;
}

std::string svgScript(const RunResults& results) { return gnuplotScript(results, {ImageFormat::svg, "out.svg"}); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The words of data line `row` of the inline data block `name`.
std::vector<std::string> dataLine(const std::string& script, const std::string& name, int row) {
    std::istringstream lines(script.substr(script.find(name + " << EOD\n")));
    std::string line;
    for (int k = 0; k <= row; ++k) std::getline(lines, line);
    std::istringstream words(line);
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

TEST(GnuplotScript, QuotesTextsSoThatNothingInThemIsInterpreted) {
    EXPECT_EQ(gnuplotString("Run 07"), "'Run 07'");
    EXPECT_EQ(gnuplotString("it's"), "'it''s'");
    EXPECT_EQ(gnuplotString("`rm -rf x` $HOME \\n @macro \""), "'`rm -rf x` $HOME \\n @macro \"'");
    EXPECT_THROW(gnuplotString("two\nlines"), PlotError);
    EXPECT_THROW(gnuplotString("carriage\rreturn"), PlotError);
    EXPECT_TRUE(contains(gnuplotScript(fixture("RUN21.TXT"), {ImageFormat::png, "/tmp/it's/RUN21.png"}),
                         "set output '/tmp/it''s/RUN21.png'\n"));
}

TEST(GnuplotScript, OnePanelPerTableWithTitlesAxesAndLegend) {
    const std::string script = svgScript(fixture("RUN21.TXT"));
    EXPECT_TRUE(contains(script, "set multiplot layout 1,3 "));
    EXPECT_TRUE(contains(script, "set title 'Run 21 - Table I: Rolling Cell Density (cells/cm^2)'"));
    EXPECT_TRUE(contains(script, "set title 'Run 21 - Table II: Total Adherent Cell Density (cells/cm^2)'"));
    EXPECT_TRUE(contains(script, "set title 'Run 21 - Table III: Total Transmigration Cell Density (cells/cm^2)'"));
    EXPECT_EQ(occurrences(script, "set xlabel 'time (s)'\n"), 3);
    EXPECT_TRUE(contains(script, "set ylabel 'rolling cells (cells/cm^2)'\n"));
    EXPECT_TRUE(contains(script, "set ylabel 'transmigrated cells (cells/cm^2)'\n"));
    EXPECT_EQ(occurrences(script, "set key title 'theta_fr (1/m)'\n"), 3);
    // One curve per column value, titled with it, drawn from its own data column.
    EXPECT_TRUE(contains(script, "plot $rolling using 1:2 linetype 1 title '5'"));
    EXPECT_TRUE(contains(script, "$rolling using 1:11 linetype 10 title '50'\n"));
    EXPECT_TRUE(contains(script, "set terminal svg "));
    EXPECT_TRUE(contains(script, " noenhanced\n"));
}

TEST(GnuplotScript, UnreadableValuesBecomeGapsAndAreCounted) {
    const std::string script = svgScript(fixture("RUN21.TXT"));
    const std::vector<std::string> row3 = dataLine(script, "$rolling", 3);
    ASSERT_EQ(row3.size(), 11u);
    EXPECT_EQ(row3[0], "5.03");
    EXPECT_EQ(row3[3], "37.875");
    EXPECT_EQ(row3[4], "NaN");    // fifteen asterisks in the file
    EXPECT_EQ(row3[5], "38.125");
    EXPECT_EQ(dataLine(script, "$adherent", 5)[6], "NaN");
    EXPECT_EQ(dataLine(script, "$transmigrated", 10)[10], "NaN");
    EXPECT_TRUE(contains(script, "set title 'Run 21 - Table I: Rolling Cell Density (cells/cm^2)'.\"\\n\".'1 value "
                                 "unreadable (too wide, NaN or Inf): gaps in the curves'\n"));
    EXPECT_EQ(occurrences(script, "'1 value unreadable"), 2);
    EXPECT_EQ(occurrences(script, "'2 values unreadable"), 1);

    const std::string complete = svgScript(fixture("RUN23.TXT"));
    EXPECT_FALSE(contains(complete, "NaN"));
    EXPECT_FALSE(contains(complete, "unreadable"));
}

TEST(GnuplotScript, TwoPanelsWithoutTransmigration) {
    const std::string script = svgScript(fixture("RUN23.TXT"));
    EXPECT_TRUE(contains(script, "set multiplot layout 1,2 "));
    EXPECT_FALSE(contains(script, "$transmigrated"));
    EXPECT_FALSE(contains(script, "Table III"));
    EXPECT_TRUE(contains(script, "set xlabel 'x* (fraction of chamber length)'\n"));
    EXPECT_TRUE(contains(script, "set key title 'theta_cc (dimensionless)'\n"));
    EXPECT_TRUE(contains(script, "plot $rolling using 1:2 linetype 1 title '0.001'"));
}

TEST(GnuplotScript, FlatAndEmptyTablesStillDraw) {
    RunResults results = fixture("RUN22.TXT");   // Table II is all zero
    const std::string flat = svgScript(results);
    EXPECT_TRUE(contains(flat, "set yrange [0:1]\n"));
    for (Reading& cell : results.rolling.cells) cell = std::nullopt;
    const std::string empty = svgScript(results);
    EXPECT_TRUE(contains(empty, "'100 values unreadable"));
    EXPECT_TRUE(contains(empty, "plot NaN notitle\n"));
    results.columnValues(3) = std::nullopt;
    EXPECT_TRUE(contains(svgScript(results), "linetype 3 title '? (unreadable)'"));
}

TEST(FixedParameters, ListsWhatAllCurvesShare) {
    using Entries = std::vector<std::string>;
    // t and Theta_fr swept: the position is the centre.
    EXPECT_EQ(fixedParameters(fixture("RUN21.TXT")),
              (Entries{"shear stress 2.000 dyn/cm^2", "Cb 1.000 million cells/ml", "Theta_ra = 500.000 /m",
                       "Theta_cc = 0.002", "Theta_ar = 0.001 /s", "Theta_rf = 50.000 /m", "chamber centre x* = 0.5"}));
    // t and x swept: all five rate constants fixed.
    EXPECT_EQ(fixedParameters(fixture("RUN22.TXT")),
              (Entries{"shear stress 1.500 dyn/cm^2", "Cb 0.500 million cells/ml", "Theta_fr = 0.000 /m",
                       "Theta_ra = 100.000 /m", "Theta_cc = 0.000", "Theta_ar = 0.010 /s", "Theta_rf = 50.000 /m"}));
    // Two rate constants swept: results at the end of the run and the centre of the chamber.
    EXPECT_EQ(fixedParameters(fixture("RUN24.TXT")),
              (Entries{"shear stress 2.000 dyn/cm^2", "Cb 0.200 million cells/ml", "Theta_fr = 0.000 /m",
                       "Theta_ra = 5.000 /m", "Theta_cc = 0.000", "end of run t = 12.500 sec.",
                       "chamber centre x* = 0.5"}));
}

TEST(FixedParameters, WrapsIntoLinesOfAGivenLength) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(wrappedParameterLines({"aaaa", "bbbb", "cccc"}, 10), (Lines{"aaaa, bbbb", "cccc"}));
    EXPECT_EQ(wrappedParameterLines({"aaaa", "bbbb", "cccc"}, 9), (Lines{"aaaa", "bbbb", "cccc"}));
    EXPECT_EQ(wrappedParameterLines({"a", "a very long entry", "b"}, 5), (Lines{"a", "a very long entry", "b"}));
    EXPECT_EQ(wrappedParameterLines({}, 5), Lines{});
}

TEST(GnuplotScript, BreaksALongParameterTitleIntoLines) {
    // Two panels leave room for about 155 characters a line; RUN24's entries take fewer.
    const std::string twoPanels = svgScript(fixture("RUN23.TXT"));
    EXPECT_TRUE(contains(twoPanels, "title 'shear stress 2.000 dyn/cm^2, Cb 1.000 million cells/ml, Theta_fr = 20.000 /m, "
                                    "Theta_ra = 500.000 /m, Theta_ar = 0.001 /s, Theta_rf = 50.000 /m'.\"\\n\".'end of run "
                                    "t = 300.000 sec.' font ',11'\n"));
}

} // namespace
} // namespace flowchamber::plot
