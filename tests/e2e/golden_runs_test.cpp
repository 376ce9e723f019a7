/*
 * Runs the built program once per golden folder, feeding it that folder's answers in a fresh
 * working folder seeded with the example data, then compares its console text and results file
 * with the stored copies. Each parameter pair holds the folder name and the results file name.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/testing/run_binary.hpp>

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::WorkingFolder;

const std::filesystem::path goldenRoot = std::filesystem::path(FLOWCHAMBER_SOURCE_DIR) / "tests/e2e/golden";

// Compares line by line first, so that a failure names the first line that differs.
void expectSameText(const std::string& actual, const std::string& expected, const std::string& what) {
    std::istringstream a(actual), e(expected);
    std::string actualLine, expectedLine;
    for (int line = 1; std::getline(e, expectedLine); ++line) {
        // A failed ASSERT leaves only this helper, so the caller still goes on to its next
        // comparison.
        ASSERT_TRUE(std::getline(a, actualLine)) << what << " ends before line " << line;
        ASSERT_EQ(actualLine, expectedLine) << what << " line " << line;
    }
    // getline drops the line feed and the loop stops with the expected text, so "a\nb\n" against
    // "a\n" fails only here.
    EXPECT_EQ(actual, expected) << what << " differs after the last expected line";
}

class GoldenRun : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(GoldenRun, ConsoleAndResultsFileMatchByteForByte) {
    const auto& [name, resultsName] = GetParam();
    const std::filesystem::path golden = goldenRoot / name;
    WorkingFolder folder(name);
    folder.seedExampleData();
    testing::RunOutcome outcome = folder.run(readBytes(golden / "answers"));
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "");
    expectSameText(outcome.screen, readBytes(golden / "console.txt"), "console");
    expectSameText(readBytes(folder.path() / resultsName), readBytes(golden / resultsName), resultsName);
}

// The first string also becomes the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    DialoguePaths, GoldenRun,
    ::testing::Values(std::make_pair("time_and_position", "RUN11.TXT"),
                      std::make_pair("two_rate_constants", "RUN07.TXT"),
                      std::make_pair("last_two_frequencies", "RUN00.TXT"),
                      std::make_pair("position_and_forced_theta_rf", "RUN99.TXT")),
    [](const auto& info) { return info.param.first; });

} // namespace
} // namespace flowchamber
