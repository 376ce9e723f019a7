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
// A DATA.TXT whose second line never ends (as /dev/zero would be read).
const std::string endlessSecondLine = "0.005\n" + std::string(70 * 1024, '1') + "\n";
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
        FatalCase{"data_missing", nullptr, "7\n",
                  {"end-of-file during read", "DATA.TXT", "an empty one was created in /", "needs nine numbers",
                   "one at the start of each line", "a filled-in example is " FLOWCHAMBER_SOURCE_DIR "/examples/DATA.TXT"},
                  -1},
        FatalCase{"data_short", "1\n2\n", "7\n", {"end-of-file during read", "DATA.TXT", "needs nine numbers"}, -1},
        // An invisible character is no blank: the message shows it by its code, not as nothing.
        FatalCase{"data_invisible_character", "0.005\n\xC2\xA0" "1\n", "7\n",
                  {"input conversion error on DATA.TXT line 2", "(\"<U+00A0>1\" is not a number)"}, -1},
        FatalCase{"data_letters", "1\nwide\n", "7\n", {"input conversion error", "DATA.TXT line 2"}, -1},
        FatalCase{"run_number_letters", nineValues.c_str(), "seven\n", {"input conversion error", "console input"}, -1},
        FatalCase{"run_number_decimal", nineValues.c_str(), "2.5\n", {"input conversion error", "console input"}, -1},
        FatalCase{"run_number_separator", nineValues.c_str(), "-1\n", {"run number -1", "0 to 99"}, -1},
        // The results file is named by two digits: 100 would name RUN:0.TXT, the lowest 32-bit
        // number RUN00.TXT, another run's file.
        FatalCase{"run_number_100", nineValues.c_str(), "100\n", {"run number 100 is outside 0 to 99"}, -1},
        FatalCase{"run_number_lowest", nineValues.c_str(), "-2147483648\n", {"run number -2147483648 is outside 0 to 99"}, -1},
        // A comma is no decimal point: "1,5" read as 1 would change the value without a word.
        FatalCase{"data_decimal_comma", "0.005\n1\n2\n1,5 cp\n", "7\n",
                  {"input conversion error on DATA.TXT line 4", "\"1,5\" has a decimal comma", "write \"1.5\""}, -1},
        FatalCase{"reply_decimal_comma", nineValues.c_str(), "7\n2,5\n",
                  {"input conversion error on console input line 2", "\"2,5\" has a decimal comma"}, 17},
        // Bounds: a line of numbers is short, a DATA.TXT nine lines.
        FatalCase{"data_endless_line", endlessSecondLine.c_str(), "7\n", {"DATA.TXT line 2", "longer than 64 KiB"}, -1},
        // Flow inputs that could only end in an integrator failure naming none of them; the
        // results file keeps the echo of the inlet concentration (line 21).
        FatalCase{"inlet_concentration_zero", nineValues.c_str(), "7\n2\n5\n0\n",
                  {"inlet cell concentration Cb of 0 million cells/ml", "greater than 0"}, 21},
        FatalCase{"inlet_concentration_negative", nineValues.c_str(), "7\n2\n5\n-0.2\n",
                  {"inlet cell concentration Cb of -0.2 million cells/ml", "greater than 0"}, 21},
        FatalCase{"inlet_concentration_overflows", nineValues.c_str(), "7\n2\n5\n1e300\n",
                  {"inlet cell concentration Cb of 1e+300 million cells/ml", "below 1.8e296"}, 21},
        FatalCase{"shear_stress_beyond_numbers", nineValues.c_str(), "7\n1e400\n5\n1\n",
                  {"shear stress of infinity", "finite number"}, 21},
        FatalCase{"rolling_velocity_beyond_numbers", nineValues.c_str(), "7\n2\n-1e400\n1\n",
                  {"rolling velocity of -infinity", "finite number"}, 21},
        FatalCase{"end_of_input_at_shear_stress", nineValues.c_str(), "7\n", {"end-of-file during read", "console input"}, 17},
        FatalCase{"end_of_input_at_transmigration", nineValues.c_str(), "7\n" + flowAndSelection,
                  {"end-of-file during read", "console input"}, 33},
        FatalCase{"transmigration_time_zero", nineValues.c_str(), "7\n" + flowAndSelection + "1\n0\n",
                  {"transmigration time 0", "positive"}, 34},
        FatalCase{"time_sweep_too_short", nineValues.c_str(), "7\n2\n5\n1\n1\n10\n0\n1\n0\n1\n0\n1\n0\n100\n0\n",
                  {"total time of 10 s", "at least 15.08 s"}, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// The command line: no argument starts the dialogue (every other test); these answer and end.
TEST(CommandLine, HelpAndVersionAnswerAndAnythingElseIsOneUsageLine) {
    struct Case {
        const char* arguments;
        int exitStatus;
        std::vector<const char*> screen; // all must appear on the standard output
        const char* error;               // the start of the one error line; nullptr: none
    };
    const std::vector<Case> cases{
        {"--help", 0, {"Usage: flowchamber", "DATA.TXT", "RUNnn.TXT", "Exit status", "--version"}, nullptr},
        {"-h", 0, {"Usage: flowchamber"}, nullptr},
        {"--version", 0, {"flowchamber " FLOWCHAMBER_PROJECT_VERSION " (SUNDIALS " FLOWCHAMBER_SUNDIALS_VERSION ")\n"}, nullptr},
        {"7", 2, {}, "flowchamber: unexpected argument \"7\"; usage: flowchamber [--help | --version]"},
        {"--verbose", 2, {}, "flowchamber: unexpected argument \"--verbose\""},
        {"--help extra", 2, {}, "flowchamber: unexpected argument \"extra\""},
    };
    WorkingFolder folder("command_line");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        testing::RunOutcome outcome = folder.run("7\n", c.arguments);
        EXPECT_EQ(outcome.exitStatus, c.exitStatus);
        for (const char* text : c.screen) EXPECT_NE(outcome.screen.find(text), std::string::npos) << outcome.screen;
        if (c.error) {
            EXPECT_EQ(countLines(outcome.errors), 1) << outcome.errors;
            EXPECT_EQ(outcome.errors.rfind(c.error, 0), 0u) << outcome.errors;
            EXPECT_EQ(outcome.screen, "");
        } else {
            EXPECT_EQ(outcome.errors, "");
        }
        // None of them starts a run: no DATA.TXT is made and no prompt is waited for.
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "DATA.TXT"));
    }
    const std::string version = folder.run("", "--version").screen;
    EXPECT_EQ(countLines(version), 1) << version;
}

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
