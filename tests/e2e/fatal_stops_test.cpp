#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/testing/run_binary.hpp>

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::WorkingFolder;
using testing::writeBytes;

const std::string nineValues = "0.005\n1\n2\n1\n1.077\n1\n4.25\n0.35\n0.55\n";
// A whole dialogue up to the transmigration question (two rate constants swept).
const std::string flowAndSelection = "2\n5\n1\n0\n30\n0\n0\n0\n1\n10\n10\n0\n0\n1\n0.001\n0.001\n20\n";

int countLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

struct FatalCase {
    const char* name;
    const char* data; // DATA.TXT, or nullptr for none
    std::string replies;
    std::vector<const char*> words; // all must appear in the one error line
    int resultsLines;               // lines the results file keeps; -1: no results file
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalRun : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalRun, EndsWithOneClearLineAndKeepsWhatWasWritten) {
    const FatalCase& c = GetParam();
    WorkingFolder folder(c.name);
    if (c.data != nullptr) writeBytes(folder.path() / "DATA.TXT", c.data);
    testing::RunOutcome outcome = folder.run(c.replies);
    EXPECT_NE(outcome.exitStatus, 0);
    EXPECT_EQ(countLines(outcome.errors), 1) << outcome.errors;
    for (const char* word : c.words) EXPECT_NE(outcome.errors.find(word), std::string::npos) << outcome.errors;
    const auto results = folder.path() / "RUN07.TXT";
    if (c.resultsLines < 0) {
        EXPECT_FALSE(std::filesystem::exists(results));
    } else {
        const std::string bytes = readBytes(results);
        EXPECT_EQ(countLines(bytes), c.resultsLines) << bytes;
        EXPECT_EQ(bytes.substr(0, 35), " Run number   07:Simulation Result\r");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FatalRun,
    ::testing::Values(
        FatalCase{"data_missing", nullptr, "7\n", {"end-of-file during read", "DATA.TXT"}, -1},
        FatalCase{"data_short", "1\n2\n", "7\n", {"end-of-file during read", "DATA.TXT"}, -1},
        FatalCase{"data_letters", "1\nwide\n", "7\n", {"input conversion error", "DATA.TXT line 2"}, -1},
        FatalCase{"run_number_letters", nineValues.c_str(), "seven\n", {"input conversion error", "console input"}, -1},
        FatalCase{"run_number_decimal", nineValues.c_str(), "2.5\n", {"input conversion error", "console input"}, -1},
        FatalCase{"run_number_separator", nineValues.c_str(), "-1\n", {"run number -1", "0 to 99"}, -1},
        FatalCase{"end_of_input_at_shear_stress", nineValues.c_str(), "7\n", {"end-of-file during read", "console input"}, 17},
        FatalCase{"end_of_input_at_transmigration", nineValues.c_str(), "7\n" + flowAndSelection,
                  {"end-of-file during read", "console input"}, 33},
        FatalCase{"transmigration_time_zero", nineValues.c_str(), "7\n" + flowAndSelection + "1\n0\n",
                  {"transmigration time 0", "positive"}, 34},
        FatalCase{"time_sweep_too_short", nineValues.c_str(), "7\n2\n5\n1\n1\n10\n0\n1\n0\n1\n0\n1\n0\n100\n0\n",
                  {"total time of 10 s", "at least 15.08 s"}, 32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResultsFileFaults, AFileThatCannotBeCreatedOrWrittenIsAnOutputError) {
    for (const bool isDirectory : {true, false}) {
        WorkingFolder folder(isDirectory ? "results_is_directory" : "results_is_full_device");
        writeBytes(folder.path() / "DATA.TXT", nineValues);
        if (isDirectory) {
            std::filesystem::create_directory(folder.path() / "RUN07.TXT");
        } else {
            std::filesystem::create_symlink("/dev/full", folder.path() / "RUN07.TXT");
        }
        testing::RunOutcome outcome = folder.run("7\n" + flowAndSelection + "0\n");
        EXPECT_NE(outcome.exitStatus, 0);
        EXPECT_EQ(countLines(outcome.errors), 1) << outcome.errors;
        EXPECT_NE(outcome.errors.find(isDirectory ? "open error" : "write error"), std::string::npos)
            << outcome.errors;
        EXPECT_NE(outcome.errors.find("RUN07.TXT"), std::string::npos) << outcome.errors;
    }
}

} // namespace
} // namespace flowchamber
