// The program's warnings as a user meets them: on stderr only, one line per kind, the console
// and the results file as they always were, exit status 0 when the tables were written.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/testing/run_binary.hpp>

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::WorkingFolder;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The replies of a run of time and position in the example chamber over the given total time.
std::string timeAndPosition(int run, double shear, double totalTime, double fr, double ar) {
    return std::to_string(run) + "\n" + std::to_string(shear) + "\n5\n1\n1\n" + std::to_string(totalTime) + "\n1\n" +
           std::to_string(fr) + "\n500\n0.002\n" + std::to_string(ar) + "\n50\n0\n";
}

struct WarnedRun {
    const char* name;
    std::string replies;
    std::vector<std::vector<std::string>> lines; // the words of each warning line, in order
};

void PrintTo(const WarnedRun& c, std::ostream* os) { *os << c.name; }

class WarningRun : public ::testing::TestWithParam<WarnedRun> {};

TEST_P(WarningRun, WarnsOnStderrAndWritesTheTablesAsEver) {
    const WarnedRun& c = GetParam();
    WorkingFolder folder(c.name);
    folder.seedExampleData();
    const testing::RunOutcome outcome = folder.run(c.replies);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    const std::vector<std::string> lines = linesOf(outcome.errors);
    ASSERT_EQ(lines.size(), c.lines.size()) << outcome.errors;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k].rfind("flowchamber: warning: ", 0), 0u) << lines[k];
        for (const std::string& word : c.lines[k]) EXPECT_NE(lines[k].find(word), std::string::npos) << word << " in " << lines[k];
    }
    EXPECT_EQ(outcome.screen.find("warning"), std::string::npos);
    EXPECT_EQ(outcome.screen.substr(outcome.screen.size() - 6), " DONE\n");
    std::string results;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().filename().string().rfind("RUN", 0) == 0) results = readBytes(entry.path());
    EXPECT_EQ(results.find("warning"), std::string::npos);
    EXPECT_EQ(results.substr(results.size() - 7), " *End\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    ExampleChamber, WarningRun,
    ::testing::Values(
        // Capture into rolling too fast for the time step: predicted, then seen in the tables.
        WarnedRun{"theta_fr_1500", timeAndPosition(5, 2, 300, 1500, 0.001),
                  {{"before the run", "Theta_fr * U2 * dt = 2.22 is above 1"},
                   {"Table I (rolling cells) goes negative", "Theta_fr * U2 * dt"},
                   {"Table I (rolling cells) zig-zags", "Theta_fr * U2 * dt"}}},
        WarnedRun{"theta_ar_1_25", timeAndPosition(6, 2, 300, 20, 1.25),
                  {{"before the run", "Theta_ar * dt = 2.09 is above 1"},
                   {"Table II (adherent cells) goes negative", "Theta_ar * dt"}}},
        // The examples' constants over an hour: no number is above 1, the inlet point drains.
        WarnedRun{"an_hour_of_the_examples", timeAndPosition(7, 2, 3600, 20, 0.001),
                  {{"Table I (rolling cells) goes negative", "x* = 0.1", "inlet", "11-point grid"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SilentRun, TheExamplesWarnOfNothing) {
    const std::filesystem::path examples = std::filesystem::path(FLOWCHAMBER_SOURCE_DIR) / "examples";
    for (const char* answers : {"fr_ra.answers", "t_theta_fr.answers", "x_theta_cc.answers"}) {
        WorkingFolder folder(std::string("silent-") + answers);
        folder.seedExampleData();
        const testing::RunOutcome outcome = folder.run(readBytes(examples / answers));
        EXPECT_EQ(outcome.exitStatus, 0) << answers;
        EXPECT_EQ(outcome.errors, "") << answers;
    }
}

// Capture so fast that the densities overflow: the stop says when, where and what to change, and
// no longer blames a stop time; it comes after the warning that predicted it.
TEST(IntegrationStop, NamesTheTimeTheSystemAndTheNumberExceeded) {
    WorkingFolder folder("theta_fr_1700");
    folder.seedExampleData();
    const testing::RunOutcome outcome = folder.run(timeAndPosition(8, 2, 300, 1700, 0.001));
    EXPECT_EQ(outcome.exitStatus, 1);
    const std::vector<std::string> lines = linesOf(outcome.errors);
    ASSERT_EQ(lines.size(), 2u) << outcome.errors;
    EXPECT_EQ(lines[0].rfind("flowchamber: warning: before the run: Theta_fr * U2 * dt = 2.52", 0), 0u) << lines[0];
    for (const char* word : {"flowchamber: the integration failed in the near-wall system at 78.7 s of flow",
                             "Theta_fr=1700 /m", "Theta_fr * U2 * dt = 2.52 is above 1", "keep Theta_fr below",
                             "(integrator: IDA_"})
        EXPECT_NE(lines[1].find(word), std::string::npos) << word << " in " << lines[1];
    EXPECT_EQ(lines[1].find("tstop"), std::string::npos) << lines[1];
}

} // namespace
} // namespace flowchamber
