// The refusals that flowchamber-fit, -design and -count share, end to end on the built tools: a
// command line they cannot follow (status 2) and an output they cannot write where it is asked for
// (status 1). Each is one line on the error stream, in the same words in all three, and nothing is
// written.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/testing/files.hpp>

namespace flowchamber {
namespace {

namespace fs = std::filesystem;

const std::string examples = FLOWCHAMBER_SOURCE_DIR "/examples";
const std::string fitFiles = examples + "/fit/fit-run.toml " + examples + "/fit/chamber-measurements.csv";
const std::string designFiles = examples + "/design/design-run.toml";
const std::string countFiles = examples + "/count/FIELDS.toml";

// Where the system's own reason for a refused folder stands (it differs between root and others).
const std::string systemReason = "{system's reason}";

struct Refusal {
    const char* name;
    const char* tool; // fit, design or count
    std::string arguments;
    const char* link = nullptr; // made in the working folder before the run, pointing at `linkTarget`
    std::string linkTarget;
    int status = 2;
    std::string line; // after "flowchamber-TOOL: "
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class ToolCommandLine : public ::testing::TestWithParam<Refusal> {};

TEST_P(ToolCommandLine, RefusesInOneLineWithItsStatusAndWritesNothing) {
    const Refusal& c = GetParam();
    const fs::path folder = fs::temp_directory_path() / ("flowchamber-tool-command-lines-" + std::to_string(::getpid()) + "-" + c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.link != nullptr) fs::create_symlink(c.linkTarget, folder / c.link);
    const std::string tool = std::string("flowchamber-") + c.tool;
    const std::string binary = std::string(c.tool) == "fit"      ? FLOWCHAMBER_FIT_BINARY
                               : std::string(c.tool) == "design" ? FLOWCHAMBER_DESIGN_BINARY
                                                                 : FLOWCHAMBER_COUNT_BINARY;
    const int status = std::system(
        ("cd '" + folder.string() + "' && '" + binary + "' " + c.arguments + " > screen.out 2> errors.out").c_str());
    const std::string errors = testing::readBytes(folder / "errors.out");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    fs::remove_all(folder);

    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << errors;
    const std::string expected =
        tool + ": " + c.line + (c.status == 2 ? " (see " + tool + " --help)" : std::string()) + "\n";
    const std::size_t reason = expected.find(systemReason);
    if (reason == std::string::npos) {
        EXPECT_EQ(errors, expected);
    } else {
        const std::string before = expected.substr(0, reason), after = expected.substr(reason + systemReason.size());
        EXPECT_TRUE(errors.starts_with(before) && errors.ends_with(after) && errors.size() > before.size() + after.size())
            << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
    }
    // The two captured streams and the link: no output beside them.
    EXPECT_EQ(entries, c.link != nullptr ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Shared, ToolCommandLine,
    ::testing::Values(
        // A value missing at the end of the line, or empty after its equals sign.
        Refusal{"fit_value_missing", "fit", fitFiles + " --out-prefix", nullptr, "", 2, "--out-prefix needs a value"},
        Refusal{"design_value_missing", "design", designFiles + " --out-prefix", nullptr, "", 2, "--out-prefix needs a value"},
        Refusal{"count_value_missing", "count", countFiles + " --out", nullptr, "", 2, "--out needs a value"},
        Refusal{"fit_value_empty", "fit", fitFiles + " --gnuplot=", nullptr, "", 2, "--gnuplot needs a value"},
        Refusal{"design_value_empty", "design", designFiles + " --from-fit=", nullptr, "", 2, "--from-fit needs a value"},
        Refusal{"count_value_empty", "count", countFiles + " --picture=", nullptr, "", 2, "--picture needs a value"},
        // An option the tool does not have.
        Refusal{"fit_unknown_option", "fit", fitFiles + " --fast", nullptr, "", 2, "unknown option --fast"},
        Refusal{"design_unknown_option", "design", designFiles + " --fast=1", nullptr, "", 2, "unknown option --fast=1"},
        Refusal{"count_unknown_option", "count", countFiles + " -x", nullptr, "", 2, "unknown option -x"},
        // A flag given a value it cannot be.
        Refusal{"fit_flag_with_a_value", "fit", fitFiles + " --png=maybe", nullptr, "", 2,
                "--png takes no value (or true or false), not \"maybe\""},
        Refusal{"design_flag_with_a_value", "design", designFiles + " --png=maybe", nullptr, "", 2,
                "--png takes no value (or true or false), not \"maybe\""},
        Refusal{"count_flag_with_a_value", "count", countFiles + " --version=maybe", nullptr, "", 2,
                "--version takes no value (or true or false), not \"maybe\""},
        // A number of threads that is none.
        Refusal{"fit_threads_zero", "fit", fitFiles + " --threads 0", nullptr, "", 2,
                "--threads needs a whole number of at least 1, not \"0\""},
        Refusal{"design_threads_not_a_number", "design", designFiles + " --threads=two", nullptr, "", 2,
                "--threads needs a whole number of at least 1, not \"two\""},
        // The files each tool reads.
        Refusal{"fit_no_files", "fit", "", nullptr, "", 2, "give the run config and the measurements file"},
        Refusal{"design_no_files", "design", "", nullptr, "", 2, "give the run config with its [design] table"},
        Refusal{"count_no_files", "count", "", nullptr, "", 2, "give the fields file (FIELDS.toml)"},
        // An output into a folder that does not exist.
        Refusal{"fit_folder_missing", "fit", fitFiles + " --out-prefix nowhere/r", nullptr, "", 1,
                "the folder nowhere of the output prefix nowhere/r does not exist; create it or give another --out-prefix"},
        Refusal{"design_folder_missing", "design", designFiles + " --out-prefix nowhere/r", nullptr, "", 1,
                "the folder nowhere of the output prefix nowhere/r does not exist; create it or give another --out-prefix"},
        Refusal{"count_folder_missing", "count", countFiles + " --out c.csv --tracks-out nowhere/t.csv", nullptr, "", 1,
                "the folder nowhere of the tracks' states nowhere/t.csv does not exist; create it or give another "
                "--tracks-out"},
        // An output into a folder that takes no new files, not even from root.
        Refusal{"fit_folder_not_writable", "fit", fitFiles + " --out-prefix /proc/self/r", nullptr, "", 1,
                "cannot write into the folder /proc/self of the output prefix /proc/self/r: " + systemReason +
                    "; give another --out-prefix"},
        Refusal{"design_folder_not_writable", "design", designFiles + " --out-prefix /proc/self/r", nullptr, "", 1,
                "cannot write into the folder /proc/self of the output prefix /proc/self/r: " + systemReason +
                    "; give another --out-prefix"},
        Refusal{"count_folder_not_writable", "count", countFiles + " --out /proc/self/c.csv", nullptr, "", 1,
                "cannot write into the folder /proc/self of the counts /proc/self/c.csv: " + systemReason +
                    "; give another --out"},
        // An output that is one of the inputs through a link.
        Refusal{"fit_output_over_an_input", "fit", fitFiles + " --out-prefix r", "r.fit.csv",
                examples + "/fit/chamber-measurements.csv", 1,
                "r.fit.csv would be written over the measurements file " + examples +
                    "/fit/chamber-measurements.csv; give another --out-prefix"},
        Refusal{"design_output_over_an_input", "design", designFiles + " --out-prefix r", "r.design.json",
                examples + "/design/design-run.toml", 1,
                "r.design.json would be written over the run config " + examples + "/design/design-run.toml; give another "
                                                                                 "--out-prefix"},
        Refusal{"count_output_over_an_input", "count", countFiles + " --out c.csv --picture p.svg", "p.svg",
                examples + "/count/A3.csv", 1,
                "p.svg would be written over the tracks file " + examples + "/count/A3.csv; give another --picture"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Every option that a tool's help lists is understood, as `--name value` and as `--name=value`: the
// tool goes past its command line and stops at the config, which does not exist.
struct HelpOptions {
    const char* tool;
    std::string files;
    std::vector<std::string> options; // as the help lists them, --help and --version aside
};

void PrintTo(const HelpOptions& c, std::ostream* os) { *os << c.tool; }

class ToolCommandLineHelp : public ::testing::TestWithParam<HelpOptions> {};

std::string binaryOf(const std::string& tool) {
    return tool == "fit" ? FLOWCHAMBER_FIT_BINARY : tool == "design" ? FLOWCHAMBER_DESIGN_BINARY : FLOWCHAMBER_COUNT_BINARY;
}

struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun runIn(const fs::path& folder, const std::string& command) {
    const int status = std::system(("cd '" + folder.string() + "' && " + command + " > out.txt 2> err.txt").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::readBytes(folder / "out.txt"),
            testing::readBytes(folder / "err.txt")};
}

TEST_P(ToolCommandLineHelp, UnderstandsEveryOptionItsHelpLists) {
    const HelpOptions& c = GetParam();
    const std::string tool = std::string("flowchamber-") + c.tool, binary = "'" + binaryOf(c.tool) + "'";
    const fs::path folder = fs::temp_directory_path() / ("flowchamber-tool-help-" + std::to_string(::getpid()) + "-" + c.tool);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const ToolRun help = runIn(folder, binary + " --help");
    ASSERT_EQ(help.status, 0) << help.err;
    // "  --out-prefix P     prefix of ...": the option and what it takes, after "Options:".
    const std::regex line(R"(^  (--[a-z-]+)(?: ([^ ]+))?(?: |$))");
    std::vector<std::string> listed;
    std::vector<std::pair<std::string, std::string>> given;
    std::istringstream text(help.out.substr(help.out.find("\nOptions:\n")));
    for (std::string row; std::getline(text, row);) {
        std::smatch m;
        if (!std::regex_search(row, m, line) || m[1] == "--help" || m[1] == "--version") continue;
        listed.push_back(m[1]);
        // A number where the help asks for one, else what the help shows (a prefix P, ida).
        given.emplace_back(m[1], m[2] == "N" ? "2" : m[2].str());
    }
    EXPECT_EQ(listed, c.options);
    for (const auto& [option, value] : given)
        for (const std::string& form : value.empty() ? std::vector<std::string>{option}
                                                     : std::vector<std::string>{option + " " + value, option + "=" + value}) {
            const ToolRun run = runIn(folder, binary + " " + c.files + " " + form);
            EXPECT_EQ(run.status, 1) << form << ": " << run.err;
            EXPECT_TRUE(run.err.starts_with(tool + ": missing.toml: cannot be ")) << form << ": " << run.err;
        }
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Shared, ToolCommandLineHelp,
    ::testing::Values(HelpOptions{"fit", "missing.toml missing.csv",
                                  {"--out-prefix", "--starts", "--threads", "--engine", "--png", "--gnuplot"}},
                      HelpOptions{"design", "missing.toml",
                                  {"--from-fit", "--measurements", "--out-prefix", "--threads", "--png", "--progress", "--gnuplot"}},
                      HelpOptions{"count", "missing.toml", {"--out", "--tracks-out", "--picture"}}),
    [](const ::testing::TestParamInfo<HelpOptions>& info) { return std::string(info.param.tool); });

} // namespace
} // namespace flowchamber
