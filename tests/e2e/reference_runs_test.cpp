// The bundled examples as the program wrote them before its computation became a library of its
// own: the console and the results file must stay the same to the byte, on one thread and on all.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <flowchamber/testing/run_binary.hpp>

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::WorkingFolder;

struct ReferenceRun {
    const char* example;     // examples/<example>.answers
    const char* resultsFile; // the results file it writes
};

class ReferenceRunTest : public ::testing::TestWithParam<ReferenceRun> {};

TEST_P(ReferenceRunTest, ConsoleAndResultsFileAreUnchanged) {
    const std::filesystem::path source(FLOWCHAMBER_SOURCE_DIR);
    const ReferenceRun& run = GetParam();
    const std::filesystem::path reference = source / "tests/e2e/reference" / run.example;
    WorkingFolder folder(std::string("reference-") + run.example);
    folder.seedExampleData();
    const auto outcome = folder.run(readBytes(source / "examples" / (std::string(run.example) + ".answers")));
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.screen, readBytes(reference / "console.txt"));
    EXPECT_EQ(readBytes(folder.path() / run.resultsFile), readBytes(reference / run.resultsFile));
}

INSTANTIATE_TEST_SUITE_P(Examples, ReferenceRunTest,
                         ::testing::Values(ReferenceRun{"fr_ra", "RUN03.TXT"}, ReferenceRun{"t_theta_fr", "RUN01.TXT"},
                                           ReferenceRun{"x_theta_cc", "RUN02.TXT"}),
                         [](const auto& info) { return std::string(info.param.example); });

} // namespace
} // namespace flowchamber
