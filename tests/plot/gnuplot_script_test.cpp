#include <flowchamber/plot/gnuplot_script.hpp>

#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "plot/end_time.hpp"
#include "plot/fixed_parameters.hpp"
#include "plot/plot_text.hpp"
#include <flowchamber/plot/plot_error.hpp>
#include "plot/rate_constant_axes.hpp"
#include "plot/results_parser.hpp"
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
    // Three panels and the conditions in a 2 x 2 grid of slide proportions.
    EXPECT_TRUE(contains(script, "set terminal svg size 1280,940 "));
    EXPECT_EQ(occurrences(script, "set origin "), 3);
    EXPECT_TRUE(contains(script, "set title '{/:Bold*1.1 Table I: Rolling cells}'"));
    EXPECT_TRUE(contains(script, "set title '{/:Bold*1.1 Table II: Adherent cells}'"));
    EXPECT_TRUE(contains(script, "set title '{/:Bold*1.1 Table III: Transmigrated cells}'"));
    EXPECT_EQ(occurrences(script, "set xlabel 'time t (s)'\n"), 3);
    EXPECT_TRUE(contains(script, "set ylabel 'rolling cells (cells/cm^2)'\n"));
    EXPECT_TRUE(contains(script, "set ylabel 'transmigrated cells (cells/cm^2)'\n"));
    EXPECT_EQ(occurrences(script, "set key title 'θ_{fr} (1/m)'\n"), 3);
    // One curve per column value, drawn from its own data column; the legend entries name them.
    EXPECT_TRUE(contains(script, "plot $run1_rolling using 1:2 linetype 1 notitle"));
    EXPECT_TRUE(contains(script, "$run1_rolling using 1:11 linetype 10 notitle"));
    EXPECT_TRUE(contains(script, "keyentry with linespoints linetype 10 title '50'"));
    EXPECT_TRUE(contains(script, " enhanced\n"));
    EXPECT_TRUE(contains(script, "'{/:Bold*1.1 Run 21}'"));
}

TEST(GnuplotScript, UnreadableValuesBecomeGapsAndAreCounted) {
    const std::string script = svgScript(fixture("RUN21.TXT"));
    const std::vector<std::string> row3 = dataLine(script, "$run1_rolling", 3);
    ASSERT_EQ(row3.size(), 11u);
    EXPECT_EQ(row3[0], "5.03");
    EXPECT_EQ(row3[3], "37.875");
    EXPECT_EQ(row3[4], "NaN");    // fifteen asterisks in the file
    EXPECT_EQ(row3[5], "38.125");
    EXPECT_EQ(dataLine(script, "$run1_adherent", 5)[6], "NaN");
    EXPECT_EQ(dataLine(script, "$run1_transmigrated", 10)[10], "NaN");
    EXPECT_TRUE(contains(script, "set title '{/:Bold*1.1 Table I: Rolling cells}'.\"\\n\".'{/*0.8 1 value "
                                 "unreadable (too wide, NaN or Inf): gaps in the curves}'\n"));
    EXPECT_EQ(occurrences(script, "1 value unreadable"), 2);
    EXPECT_EQ(occurrences(script, "2 values unreadable"), 1);

    const std::string complete = svgScript(fixture("RUN23.TXT"));
    EXPECT_FALSE(contains(complete, "NaN"));
    EXPECT_FALSE(contains(complete, "unreadable"));
}

TEST(GnuplotScript, TwoPanelsSideBySideUnderTheConditions) {
    const std::string script = svgScript(fixture("RUN23.TXT"));
    EXPECT_EQ(occurrences(script, "set origin "), 2);
    EXPECT_TRUE(contains(script, "set origin 0.5,0\n"));
    EXPECT_FALSE(contains(script, "$run1_transmigrated"));
    EXPECT_FALSE(contains(script, "Table III"));
    EXPECT_TRUE(contains(script, "set xlabel 'position x* (fraction of chamber length)'\n"));
    EXPECT_TRUE(contains(script, "set key title 'θ_{cc}'\n"));
    EXPECT_TRUE(contains(script, "keyentry with linespoints linetype 1 title '0.001'"));
    // Wider than high, and never the long strip of panels in a row.
    const auto size = script.substr(script.find("size ") + 5, script.find(' ', script.find("size ") + 5) - script.find("size ") - 5);
    const int width = std::stoi(size);
    const int height = std::stoi(size.substr(size.find(',') + 1));
    EXPECT_EQ(width, 1280);
    EXPECT_GT(height, 500);
    EXPECT_LT(width, 3 * height);
}

TEST(GnuplotScript, FlatAndEmptyTablesStillDrawWithoutAskingGnuplotForAnEmptyCurve) {
    RunResults results = fixture("RUN22.TXT");   // Table II is all zero
    const std::string flat = svgScript(results);
    EXPECT_TRUE(contains(flat, "set yrange [0:1]\n"));
    for (Reading& cell : results.rolling.cells) cell = std::nullopt;
    const std::string empty = svgScript(results);
    EXPECT_TRUE(contains(empty, "100 values unreadable"));
    EXPECT_TRUE(contains(empty, "'no readable values to draw'"));
    EXPECT_FALSE(contains(empty, "plot NaN"));
    EXPECT_FALSE(contains(empty, "$run1_rolling using"));
    results.columnValues(3) = std::nullopt;
    EXPECT_TRUE(contains(svgScript(results), "linetype 3 title '? (unreadable)'"));
    // Row values that cannot be read leave nothing to draw either, and the tool says so in words.
    RunResults noRows = fixture("RUN23.TXT");
    for (Reading& value : noRows.rowValues.values) value = std::nullopt;
    const std::string rowless = svgScript(noRows);
    EXPECT_EQ(occurrences(rowless, "'no readable values to draw'"), 2);
    EXPECT_FALSE(contains(rowless, " using "));
    ASSERT_EQ(pictureNotes(noRows).size(), 1u);
    EXPECT_TRUE(contains(pictureNotes(noRows)[0], "none of the ten x* values of the rows can be read"));
    EXPECT_TRUE(pictureNotes(fixture("RUN23.TXT")).empty());
}

// The legend lists the curves from top to bottom as they end on the right of each panel.
TEST(GnuplotScript, LegendIsOrderedLikeTheCurveEnds) {
    // RUN23: every table rises with the column value, so the largest value leads.
    const std::string rising = svgScript(fixture("RUN23.TXT"));
    EXPECT_LT(rising.find("linetype 10 title '0.01'"), rising.find("linetype 1 title '0.001'"));
    // Flip the rolling table's columns: that panel's legend flips, the other one stays.
    RunResults results = fixture("RUN23.TXT");
    for (int row = 1; row <= gridSize; ++row) {
        for (int column = 1; column <= gridSize; ++column) {
            results.rolling(row, column) = 100.0 - column;
        }
    }
    const std::string script = svgScript(results);
    const auto adherentPanel = script.find("Table II");
    const std::string rollingPart = script.substr(0, adherentPanel);
    const std::string adherentPart = script.substr(adherentPanel);
    EXPECT_LT(rollingPart.find("linetype 1 title '0.001'"), rollingPart.find("linetype 10 title '0.01'"));
    EXPECT_LT(adherentPart.find("linetype 10 title '0.01'"), adherentPart.find("linetype 1 title '0.001'"));
}

TEST(GnuplotScript, NegativeValuesGetAZeroLineAndANote) {
    RunResults results = fixture("RUN23.TXT");
    results.adherent(4, 2) = -3.5;
    results.adherent(5, 2) = -1.0;
    const std::string script = svgScript(results);
    const std::string adherentPart = script.substr(script.find("Table II"));
    EXPECT_TRUE(contains(adherentPart, "2 values below zero (red line at 0)"));
    EXPECT_TRUE(contains(adherentPart, "set xzeroaxis linetype -1"));
    EXPECT_FALSE(contains(script.substr(0, script.find("Table II")), "set xzeroaxis linetype"));
}

TEST(GnuplotScript, LogarithmicAxisLeavesOutWhatItCannotShow) {
    RunResults results = fixture("RUN22.TXT");   // Table II all zero; Table I starts at 0.001
    results.rolling(2, 3) = -4.0;
    const std::string script = gnuplotScript(results, {ImageFormat::png, "out.png", true});
    EXPECT_TRUE(contains(script, "\nset logscale y\n"));
    EXPECT_EQ(dataLine(script, "$run1_rolling", 2)[3], "NaN");
    EXPECT_EQ(dataLine(script, "$run1_adherent", 1)[1], "NaN");
    EXPECT_TRUE(contains(script, "1 value of zero or less left out of the log scale"));
    EXPECT_TRUE(contains(script, "100 values of zero or less left out of the log scale"));
    EXPECT_FALSE(contains(script, "below zero (red line"));
    EXPECT_FALSE(contains(svgScript(results), "\nset logscale y\n"));
}

TEST(GnuplotScript, SeveralRunsAreOverlaidOneLineStyleARun) {
    RunResults first = fixture("RUN23.TXT");
    RunResults second = fixture("RUN23.TXT");
    second.runDigits = "31";
    second.columnValues(2) = 0.5;
    const std::string script = gnuplotScript({first, second}, {ImageFormat::svg, "out.svg"});
    EXPECT_TRUE(contains(script, "$run2_rolling using 1:2 linetype 1 dashtype 2 pointtype 4 notitle"));
    EXPECT_TRUE(contains(script, "$run1_adherent using 1:11 linetype 10 dashtype 1 pointtype 7 notitle"));
    EXPECT_TRUE(contains(script, "dashtype 1 pointtype 7 title 'Run 23'"));
    EXPECT_TRUE(contains(script, "dashtype 2 pointtype 4 title 'Run 31'"));
    EXPECT_TRUE(contains(script, "linetype 2 title '0.002 | 0.5'"));   // the runs disagree on the value
    EXPECT_TRUE(contains(script, "'{/:Bold*1.1 Runs 23, 31}'"));
}

TEST(FixedParameters, ListsWhatAllCurvesShare) {
    using Entries = std::vector<std::string>;
    const Entries flowAndChamber{"chamber half height b = 0.005 inch", "width w = 1 cm", "length L = 2 cm",
                                 "viscosity μ = 1 cP", "cell density ρ_c = 1.077 g/ml", "medium density ρ_m = 1 g/ml",
                                 "cell radius a = 4.25 µm", "microvilli l_m = 0.35 µm", "f_{max} = 0.55"};
    auto with = [&](Entries entries) {
        entries.insert(entries.end(), flowAndChamber.begin(), flowAndChamber.end());
        return entries;
    };
    // t and Theta_fr swept: the position is the centre.
    const Entries run21 = fixedParameters(fixture("RUN21.TXT"));
    ASSERT_EQ(run21.size(), 19u);
    EXPECT_EQ(Entries(run21.begin(), run21.begin() + 9),
              (Entries{"τ_w = 2 dyn/cm^2", "u_r = 5 µm/s", "C_b = 1 × 10^6 cells/ml", "θ_{ra} = 500 1/m",
                       "θ_{cc} = 0.002", "θ_{ar} = 0.001 1/s", "θ_{rf} = 50 1/m", "transmigration time = 600 s",
                       run21[8]}));
    EXPECT_TRUE(run21[8].starts_with("total time 17 s (last time step at ≈ ")) << run21[8];
    // t and x swept: all five rate constants fixed.
    const Entries run22 = fixedParameters(fixture("RUN22.TXT"));
    EXPECT_EQ(Entries(run22.begin(), run22.begin() + 8),
              (Entries{"τ_w = 1.5 dyn/cm^2", "u_r = 5 µm/s", "C_b = 0.5 × 10^6 cells/ml", "θ_{fr} = 0 1/m",
                       "θ_{ra} = 100 1/m", "θ_{cc} = 0", "θ_{ar} = 0.01 1/s", "θ_{rf} = 50 1/m"}));
    EXPECT_EQ(run22.back(), "f_{max} = 0.55");
    // Two rate constants swept: results at the last time step and the centre of the chamber.
    const Entries run24 = fixedParameters(fixture("RUN24.TXT"));
    EXPECT_EQ(run24, with({"τ_w = 2 dyn/cm^2", "u_r = 5 µm/s", "C_b = 0.2 × 10^6 cells/ml", "θ_{fr} = 0 1/m",
                           "θ_{ra} = 5 1/m", "θ_{cc} = 0", "no transmigration", run24[7],
                           "tables at the chamber centre, x* = 0.5"}));
    EXPECT_TRUE(run24[7].starts_with("tables at t ≈ ")) << run24[7];
    EXPECT_TRUE(run24[7].ends_with(" s (last time step; total time 12.5 s)")) << run24[7];
}

TEST(FixedParameters, WrapsIntoLinesOfAGivenLength) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(wrappedParameterLines({"aaaa", "bbbb", "cccc"}, 10), (Lines{"aaaa, bbbb", "cccc"}));
    EXPECT_EQ(wrappedParameterLines({"aaaa", "bbbb", "cccc"}, 9), (Lines{"aaaa", "bbbb", "cccc"}));
    EXPECT_EQ(wrappedParameterLines({"a", "a very long entry", "b"}, 5), (Lines{"a", "a very long entry", "b"}));
    EXPECT_EQ(wrappedParameterLines({}, 5), Lines{});
    // Markup takes no room on the picture; a Greek letter takes one place.
    EXPECT_EQ(wrappedParameterLines({"θ_{fr} = 5", "τ_w = 2"}, 15), (Lines{"θ_{fr} = 5, τ_w = 2"}));
}

TEST(FixedParameters, RunsDrawnTogetherShareTheirCommonConditions) {
    RunResults first = fixture("RUN23.TXT");
    RunResults second = fixture("RUN23.TXT");
    second.runDigits = "31";
    for (EchoLine& echo : second.echoes) {
        if (echo.label == "Shear stress:") echo.valueText = "1.500";
    }
    const std::vector<std::string> lines = sharedParameterLines({first, second}, 400);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FALSE(contains(lines[0], "τ_w"));
    EXPECT_TRUE(contains(lines[0], "θ_{fr} = 20 1/m"));
    EXPECT_EQ(lines[1], "Run 23: τ_w = 2 dyn/cm^2");
    EXPECT_EQ(lines[2], "Run 31: τ_w = 1.5 dyn/cm^2");
    EXPECT_EQ(sharedParameterLines({first, first}, 400), wrappedParameterLines(fixedParameters(first), 400));
}

TEST(PlotText, NumbersMarkupAndSymbols) {
    struct Case {
        const char* printed;
        const char* shown;
    };
    for (const Case& c : {Case{"300.000", "300"}, Case{"0.050", "0.05"}, Case{"1.68", "1.68"}, Case{"0.000", "0"},
                          Case{"-10.000", "-10"}, Case{"********", "********"}, Case{"12", "12"}, Case{"NaN", "NaN"}}) {
        EXPECT_EQ(shortNumber(c.printed), c.shown) << c.printed;
    }
    EXPECT_EQ(enhancedLiteral("a_b^c{d}@&~\\"), "a\\_b\\^c\\{d\\}\\@\\&\\~\\\\");
    EXPECT_EQ(shownLength("θ_{fr} (1/m)"), 9u);
    EXPECT_EQ(shownLength("cm^2 a\\_b"), 7u);
    EXPECT_EQ(axisTitleMarkup("theta_ar(/s)"), "θ_{ar} (1/s)");
    EXPECT_EQ(axisTitleMarkup("theta_cc"), "θ_{cc}");
    EXPECT_EQ(axisTitleMarkup("odd_label"), "odd\\_label");
}

TEST(EndTime, TheLastTimeStepOfTheRun) {
    // RUN21's rows are ten whole steps of 1.6751 s; 17 s is reached within the eleventh.
    const std::optional<double> end = lastStepTime(fixture("RUN21.TXT"));
    ASSERT_TRUE(end.has_value());
    EXPECT_NEAR(*end, 11 * 1.6751, 0.01);
    RunResults missing = fixture("RUN21.TXT");
    std::erase_if(missing.echoes, [](const EchoLine& echo) { return echo.label == "Cell Radius a:"; });
    EXPECT_FALSE(lastStepTime(missing).has_value());
}

} // namespace
} // namespace flowchamber::plot
