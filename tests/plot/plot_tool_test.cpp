// The built flowchamber-plot, run as a user runs it.

#include <gtest/gtest.h>

#include <flowchamber/plot/plot_options.hpp>
#include "plot_test_support.hpp"

namespace flowchamber::plot {
namespace {

using testing::ScratchFolder;
using testing::fixturePath;
using testing::fixtureText;
using testing::readBytes;
using testing::runPlotTool;
using testing::writeBytes;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(PlotTool, WritesTheCsvAndDrawsEveryTableWithTitlesAndAxisLabels) {
    ScratchFolder folder("render");
    // A quote in the name must reach gnuplot intact.
    const auto results = folder.path() / "it's RUN21.TXT";
    std::filesystem::copy_file(fixturePath("RUN21.TXT"), results);
    const auto outcome = runPlotTool(folder, {"--png", results.string()});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(readBytes(folder.path() / "it's RUN21.csv"), fixtureText("RUN21.csv"));

    const std::string svg = readBytes(folder.path() / "it's RUN21.svg");
    for (const char* text : {"Run 21 - Table I: Rolling Cell Density (cells/cm^2)",
                             "Run 21 - Table II: Total Adherent Cell Density (cells/cm^2)",
                             "Run 21 - Table III: Total Transmigration Cell Density (cells/cm^2)", "time (s)",
                             "rolling cells (cells/cm^2)", "adherent cells (cells/cm^2)",
                             "transmigrated cells (cells/cm^2)", "theta_fr (1/m)", "shear stress 2.000 dyn/cm^2",
                             "1 value unreadable (too wide, NaN or Inf): gaps in the curves"}) {
        EXPECT_TRUE(contains(svg, text)) << text;
    }
    const std::string png = readBytes(folder.path() / "it's RUN21.png");
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << png.size() << " bytes";
    EXPECT_GT(png.size(), 10000u);
    EXPECT_TRUE(contains(outcome.screen, "RUN21.svg"));
}

TEST(PlotTool, NoTransmigrationGivesTwoPanelsAndNoPngUnlessAsked) {
    ScratchFolder folder("two-panels");
    std::filesystem::copy_file(fixturePath("RUN24.TXT"), folder.path() / "RUN24.TXT");
    const auto outcome = runPlotTool(folder, {(folder.path() / "RUN24.TXT").string()});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    const std::string svg = readBytes(folder.path() / "RUN24.svg");
    EXPECT_TRUE(contains(svg, "Run 24 - Table II: Total Adherent Cell Density (cells/cm^2)"));
    EXPECT_FALSE(contains(svg, "Table III"));
    EXPECT_TRUE(contains(svg, "theta_ar (1/s)"));
    EXPECT_TRUE(contains(svg, "theta_rf (1/m)"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "RUN24.png"));
}

TEST(PlotTool, AMissingFileIsOneLineAndAFailure) {
    ScratchFolder folder("missing");
    const auto missing = folder.path() / "RUN42.TXT";
    const auto outcome = runPlotTool(folder, {missing.string()});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.errors, "flowchamber-plot: cannot open " + missing.string() + ": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "RUN42.csv"));
}

TEST(PlotTool, AMalformedFileNamesTheLineAndWritesNothing) {
    ScratchFolder folder("malformed");
    std::vector<std::string> lines = testing::splitCrLf(fixtureText("RUN22.TXT"));
    const int endLine = testing::lineStartingWith(lines, " *End");
    lines[static_cast<std::size_t>(endLine - 1)] = " *Fin";
    const std::string text = testing::joinCrLf(lines);
    const auto results = folder.path() / "RUN22.TXT";
    writeBytes(results, text);
    const auto outcome = runPlotTool(folder, {results.string()});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(lineCount(outcome.errors), 1) << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, "flowchamber-plot: " + results.string() + " line " +
                                           std::to_string(endLine) + " could not be read"))
        << outcome.errors;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "RUN22.csv"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "RUN22.svg"));
}

TEST(PlotTool, AGnuplotThatCannotRunIsReportedAfterTheCsv) {
    ScratchFolder folder("no-gnuplot");
    const auto results = folder.path() / "RUN23.TXT";
    std::filesystem::copy_file(fixturePath("RUN23.TXT"), results);
    struct Case {
        const char* program;
        const char* complaint;
    };
    for (const Case& c : {Case{"/nonexistent/gnuplot", "cannot start /nonexistent/gnuplot: No such file or directory"},
                          Case{"false", "false ended with status 1 while drawing the plots"}}) {
        const auto outcome = runPlotTool(folder, {"--gnuplot", c.program, results.string()});
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(lineCount(outcome.errors), 1) << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, c.complaint)) << outcome.errors;
        EXPECT_EQ(readBytes(folder.path() / "RUN23.csv"), fixtureText("RUN23.csv"));
    }
}

TEST(PlotTool, HelpAndWrongCommandLines) {
    ScratchFolder folder("usage");
    const auto help = runPlotTool(folder, {"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(contains(help.screen, "Usage: flowchamber-plot"));
    EXPECT_TRUE(contains(help.screen, "--png"));
    EXPECT_TRUE(contains(help.screen, "--gnuplot PROGRAM"));
    const std::vector<std::vector<std::string>> wrong{{}, {"--svg", "RUN01.TXT"}, {"RUN01.TXT", "RUN02.TXT"}, {"--gnuplot"}};
    for (const auto& arguments : wrong) {
        const auto outcome = runPlotTool(folder, arguments);
        EXPECT_EQ(outcome.exitStatus, 2);
        EXPECT_EQ(lineCount(outcome.errors), 1) << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, "(see flowchamber-plot --help)")) << outcome.errors;
    }
}

TEST(PlotOptions, ReadsTheCommandLine) {
    const PlotOptions plain = parsePlotOptions({"RUN07.TXT"});
    EXPECT_EQ(plain.resultsPath, "RUN07.TXT");
    EXPECT_FALSE(plain.png);
    EXPECT_EQ(plain.gnuplotProgram, "gnuplot");
    const PlotOptions full = parsePlotOptions({"--png", "--gnuplot=/opt/gp", "--", "--odd.TXT"});
    EXPECT_TRUE(full.png);
    EXPECT_EQ(full.gnuplotProgram, "/opt/gp");
    EXPECT_EQ(full.resultsPath, "--odd.TXT");
    EXPECT_TRUE(parsePlotOptions({"-h"}).help);
    EXPECT_THROW(parsePlotOptions({"--gnuplot=", "RUN07.TXT"}), UsageError);
}

TEST(PlotOptions, OutputsGoNextToTheResultsFile) {
    const OutputPaths beside = outputPathsFor("runs/RUN07.TXT");
    EXPECT_EQ(beside.csv, "runs/RUN07.csv");
    EXPECT_EQ(beside.svg, "runs/RUN07.svg");
    EXPECT_EQ(beside.png, "runs/RUN07.png");
    EXPECT_EQ(outputPathsFor("results").csv, "results.csv");
}

} // namespace
} // namespace flowchamber::plot
