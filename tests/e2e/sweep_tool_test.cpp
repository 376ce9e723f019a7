// flowchamber-sweep as users start it: its refusals, exit statuses, split and merged sweeps,
// Ctrl+C, and configs that mirror the dialogue's examples giving the dialogue's tables.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <flowchamber/testing/run_binary.hpp>

#include "sweep_in_folder.hpp"

// POSIX leaves this declaration to the program; the Ctrl+C test hands it to posix_spawn so that
// the child starts with the test's own environment.
extern char** environ;

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::RunOutcome;
using testing::runIn;
using testing::sweepIn;
using testing::WorkingFolder;
using testing::writeBytes;

// A final newline adds no empty entry, and a last line without a newline still counts. A size of 1
// therefore means exactly one line of text, which is how the tests check for one-line messages.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using testing::csvFields;

// Holds only the top-level key and the [flow] table, and ends in a newline, so that a caller can
// append its [rates], [run] and [sweep] tables directly.
const std::string exampleFlow = R"(data_file = "DATA.TXT"
[flow]
shear_stress_dyn_per_cm2 = 2.0
rolling_velocity_um_per_s = 5.0
inlet_concentration_million_per_ml = 1.0
)";

// The sweep has 2 * 4 * 3 = 24 points, and each gives 2 times * 2 positions = 4 rows, so a whole
// CSV is a header and 96 rows. The tests below edit this text by searching for exact pieces such
// as "theta_cc = 0.002"; after a change of spelling or spacing here, those searches would find
// nothing and the replace would throw.
std::string splitConfig() {
    return R"(data_file = "DATA.TXT"
[flow]
rolling_velocity_um_per_s = 5.0
inlet_concentration_million_per_ml = 1.0
[rates]
theta_cc = 0.002
theta_ar_per_s = 0.001
theta_rf_per_m = 50
transmigration_time_s = 600
[run]
grid_points = 11
total_time_s = 120
times_s = [60, 120]
positions = [0.2, 0.5]
[sweep]
theta_ra_per_m = [100, 500]
shear_stress_dyn_per_cm2 = [1, 2, 4, 8]
theta_fr_per_m = { first = 5, step = 15, count = 3 }
)";
}

TEST(SweepTool, HelpVersionAndWrongCommandLines) {
    WorkingFolder folder("sweep-cli");
    const RunOutcome help = sweepIn(folder, "--help");
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.screen.find("--tasks"), std::string::npos);
    EXPECT_NE(help.screen.find("Exit status"), std::string::npos);
    EXPECT_NE(help.screen.find("--fast-math"), std::string::npos);
    const RunOutcome version = sweepIn(folder, "--version");
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.screen, "flowchamber-sweep " FLOWCHAMBER_PROJECT_VERSION " (SUNDIALS " FLOWCHAMBER_SUNDIALS_VERSION ")\n");

    folder.seedExampleData();
    writeBytes(folder.path() / "run.toml", splitConfig());
    struct Case {
        const char* arguments;
        int status;
        const char* mentions;
    };
    for (const Case& c : {Case{"", 2, "give a run config"}, Case{"run.toml --frobnicate", 2, "--frobnicate"},
                          Case{"run.toml --engine rk4", 2, "--engine"}, Case{"run.toml --threads 0", 2, "--threads"},
                          Case{"run.toml --task 3 --tasks 3", 2, "--task from 0 to 2"},
                          Case{"run.toml --task 1", 2, "--tasks"}, Case{"missing.toml", 1, "missing.toml"},
                          Case{"run.toml --out ./run.toml", 2, "is the run config itself"},
                          Case{"run.toml --out no-such-folder/x.csv", 1, "no-such-folder/x.csv"}}) {
        SCOPED_TRACE(c.arguments);
        const RunOutcome outcome = sweepIn(folder, c.arguments);
        EXPECT_EQ(outcome.exitStatus, c.status);
        EXPECT_EQ(linesOf(outcome.errors).size(), 1u) << outcome.errors;
        EXPECT_EQ(outcome.errors.rfind("flowchamber-sweep: ", 0), 0u) << outcome.errors;
        EXPECT_NE(outcome.errors.find(c.mentions), std::string::npos) << outcome.errors;
    }
}

TEST(SweepTool, BadConfigsAreRefusedInOneLineNamingFileAndKeyBeforeAnyOutput) {
    WorkingFolder folder("sweep-refusals");
    folder.seedExampleData();
    struct Case {
        std::string from, to;
        const char* key;
    };
    const std::string good = splitConfig();
    for (const Case& c : {Case{"theta_cc = 0.002", "theta_cx = 0.002", "[rates] theta_cx"},
                          Case{"theta_cc = 0.002", "theta_cc = \"0.002\"", "[rates] theta_cc"},
                          Case{"theta_cc = 0.002\n", "", "[rates] theta_cc"},
                          Case{"rolling_velocity_um_per_s = 5.0", "rolling_velocity_um_per_s = -5.0", "[flow] rolling_velocity_um_per_s"},
                          Case{"transmigration_time_s = 600", "transmigration_time_s = nan", "[rates] transmigration_time_s"},
                          Case{"times_s = [60, 120]", "times_s = [60, 121]", "[run] times_s"},
                          Case{"positions = [0.2, 0.5]", "positions = [0.25]", "[run] positions"},
                          Case{"theta_ra_per_m = [100, 500]", "theta_ra_per_m = [100, -500]", "[sweep] theta_ra_per_m"},
                          Case{"[sweep]", "[sweeps]", "[sweeps]"}}) {
        SCOPED_TRACE(c.to);
        std::string text = good;
        text.replace(text.find(c.from), c.from.size(), c.to);
        writeBytes(folder.path() / "bad run.toml", text);
        std::filesystem::remove(folder.path() / "out.csv");
        const RunOutcome outcome = sweepIn(folder, "'bad run.toml' --out out.csv");
        EXPECT_EQ(outcome.exitStatus, 2);
        EXPECT_EQ(linesOf(outcome.errors).size(), 1u) << outcome.errors;
        EXPECT_EQ(outcome.errors.rfind("flowchamber-sweep: bad run.toml", 0), 0u) << outcome.errors;
        EXPECT_NE(outcome.errors.find(c.key), std::string::npos) << outcome.errors;
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "out.csv"));
    }
}

TEST(SweepTool, ThreeSharesMergedAreTheUnsplitSweepAndMismatchedSharesAreRefused) {
    WorkingFolder folder("sweep-shares");
    folder.seedExampleData();
    writeBytes(folder.path() / "run.toml", splitConfig());
    ASSERT_EQ(sweepIn(folder, "run.toml --out whole.csv").exitStatus, 0);
    const std::string whole = readBytes(folder.path() / "whole.csv");
    EXPECT_EQ(linesOf(whole).size(), 1u + 24u * 4u);
    for (int k = 0; k < 3; ++k) {
        const std::string name = "part" + std::to_string(k) + ".csv";
        ASSERT_EQ(sweepIn(folder, "run.toml --threads 1 --task " + std::to_string(k) + " --tasks 3 --out " + name).exitStatus, 0);
        EXPECT_EQ(readBytes(folder.path() / name).rfind("# flowchamber-sweep share " + std::to_string(k) + " of 3, config ", 0), 0u);
    }
    // Slurm's array index chooses the share when --task is not given.
    ASSERT_EQ(runIn(folder, "SLURM_ARRAY_TASK_ID=1 '" FLOWCHAMBER_SWEEP_BINARY "' run.toml --tasks 3 --out slurm1.csv").exitStatus, 0);
    EXPECT_EQ(readBytes(folder.path() / "slurm1.csv"), readBytes(folder.path() / "part1.csv"));

    const RunOutcome merged = sweepIn(folder, "--merge part2.csv part0.csv part1.csv --out merged.csv");
    EXPECT_EQ(merged.exitStatus, 0) << merged.errors;
    EXPECT_EQ(readBytes(folder.path() / "merged.csv"), whole);

    const RunOutcome ontoAShare = sweepIn(folder, "--merge part0.csv part1.csv part2.csv --out part1.csv");
    EXPECT_EQ(ontoAShare.exitStatus, 2);
    EXPECT_NE(ontoAShare.errors.find("part1.csv is one of the shares"), std::string::npos) << ontoAShare.errors;
    EXPECT_EQ(readBytes(folder.path() / "part1.csv"), readBytes(folder.path() / "slurm1.csv"));

    const RunOutcome missing = sweepIn(folder, "--merge part0.csv part2.csv part2.csv --out m.csv");
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.errors.find("share 1 of 3 is missing and share 2 is given twice"), std::string::npos) << missing.errors;

    std::string other = splitConfig();
    other.replace(other.find("theta_cc = 0.002"), 16, "theta_cc = 0.003");
    writeBytes(folder.path() / "other.toml", other);
    ASSERT_EQ(sweepIn(folder, "other.toml --task 1 --tasks 3 --out other1.csv").exitStatus, 0);
    const RunOutcome mixed = sweepIn(folder, "--merge part0.csv other1.csv part2.csv --out m.csv");
    EXPECT_EQ(mixed.exitStatus, 1);
    EXPECT_EQ(linesOf(mixed.errors).size(), 1u);
    EXPECT_NE(mixed.errors.find("other1.csv"), std::string::npos) << mixed.errors;
}

// --fast-math and [run] arithmetic = "fast" give the same rows, within 1e-12 of the exact ones
// (relative to the largest value of each kind of density); IDA refuses them, and shares of the two
// arithmetics do not merge.
TEST(SweepTool, FastMathStaysWithin1e12OfTheExactRowsAndItsSharesDoNotMergeWithExactOnes) {
    WorkingFolder folder("sweep-fast-math");
    folder.seedExampleData();
    std::string config = splitConfig();
    config.replace(config.find("grid_points = 11"), 16, "grid_points = 11\ncoupling_steps = 1");
    writeBytes(folder.path() / "run.toml", config);
    std::string fastConfig = config;
    fastConfig.replace(fastConfig.find("[run]"), 5, "[run]\narithmetic = \"fast\"");
    writeBytes(folder.path() / "fast.toml", fastConfig);
    ASSERT_EQ(sweepIn(folder, "run.toml --out exact.csv").exitStatus, 0);
    const RunOutcome flagged = sweepIn(folder, "run.toml --fast-math --out fast.csv");
    ASSERT_EQ(flagged.exitStatus, 0) << flagged.errors;
    ASSERT_EQ(sweepIn(folder, "fast.toml --out keyed.csv").exitStatus, 0);
    EXPECT_EQ(readBytes(folder.path() / "keyed.csv"), readBytes(folder.path() / "fast.csv"));

    const std::vector<std::string> exact = linesOf(readBytes(folder.path() / "exact.csv"));
    const std::vector<std::string> fast = linesOf(readBytes(folder.path() / "fast.csv"));
    ASSERT_EQ(fast.size(), exact.size());
    ASSERT_EQ(exact.size(), 1u + 24u * 4u);
    EXPECT_EQ(fast[0], exact[0]);
    const std::size_t rolling = 11; // then adherent and transmigrated
    double largest[3] = {0.0, 0.0, 0.0}, worst[3] = {0.0, 0.0, 0.0};
    std::size_t differing = 0;
    for (std::size_t row = 1; row < exact.size(); ++row)
        for (std::size_t k = 0; k < 3; ++k) largest[k] = std::max(largest[k], std::abs(std::stod(csvFields(exact[row])[rolling + k])));
    for (std::size_t row = 1; row < exact.size(); ++row) {
        const std::vector<std::string> want = csvFields(exact[row]), got = csvFields(fast[row]);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t f = 0; f < want.size(); ++f) {
            if (f >= rolling && f < rolling + 3) {
                const double difference = std::abs(std::stod(got[f]) - std::stod(want[f]));
                worst[f - rolling] = std::max(worst[f - rolling], difference / largest[f - rolling]);
                differing += got[f] != want[f] ? 1 : 0;
            } else {
                EXPECT_EQ(got[f], want[f]) << "row " << row << " field " << f;
            }
        }
    }
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_GT(largest[k], 0.0) << k;
        EXPECT_LE(worst[k], 1e-12) << k;
    }
    EXPECT_GT(differing, 0u);

    for (const char* arguments : {"run.toml --fast-math --engine ida --out ida.csv", "fast.toml --engine ida --out ida.csv"}) {
        SCOPED_TRACE(arguments);
        const RunOutcome ida = sweepIn(folder, arguments);
        EXPECT_EQ(ida.exitStatus, 2);
        EXPECT_EQ(linesOf(ida.errors).size(), 1u) << ida.errors;
        EXPECT_NE(ida.errors.find("applies to the exact engine only"), std::string::npos) << ida.errors;
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "ida.csv"));
    }

    ASSERT_EQ(sweepIn(folder, "run.toml --fast-math --task 0 --tasks 2 --out fast0.csv").exitStatus, 0);
    ASSERT_EQ(sweepIn(folder, "fast.toml --task 1 --tasks 2 --out fast1.csv").exitStatus, 0);
    ASSERT_EQ(sweepIn(folder, "run.toml --task 1 --tasks 2 --out exact1.csv").exitStatus, 0);
    const RunOutcome mixed = sweepIn(folder, "--merge fast0.csv exact1.csv --out m.csv");
    EXPECT_EQ(mixed.exitStatus, 1);
    EXPECT_NE(mixed.errors.find("exact1.csv"), std::string::npos) << mixed.errors;
    const RunOutcome merged = sweepIn(folder, "--merge fast0.csv fast1.csv --out merged.csv");
    EXPECT_EQ(merged.exitStatus, 0) << merged.errors;
    EXPECT_EQ(readBytes(folder.path() / "merged.csv"), readBytes(folder.path() / "fast.csv"));
}

TEST(SweepTool, AFailingSweepPointLeavesEmptyFlaggedRowsANoteAndStatus3) {
    WorkingFolder folder("sweep-failing");
    folder.seedExampleData();
    writeBytes(folder.path() / "run.toml", exampleFlow + R"([rates]
theta_ra_per_m = 500
theta_cc = 0.002
theta_ar_per_s = 0.001
theta_rf_per_m = 50
[run]
grid_points = 11
total_time_s = 300
coupling_steps = 1
positions = [0.5]
[sweep]
theta_fr_per_m = [20, 2500, 40]
)");
    const RunOutcome outcome = sweepIn(folder, "run.toml --out out.csv");
    EXPECT_EQ(outcome.exitStatus, 3);
    EXPECT_NE(outcome.errors.find("note: sweep point 1 (theta_fr_per_m = 2500"), std::string::npos) << outcome.errors;
    const std::vector<std::string> lines = linesOf(readBytes(folder.path() / "out.csv"));
    ASSERT_EQ(lines.size(), 31u);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::vector<std::string> f = csvFields(lines[k]);
        ASSERT_EQ(f.size(), 20u);
        const bool failed = k > 10 && k <= 20;
        EXPECT_EQ(f[18], failed ? "failed" : "") << lines[k];
        EXPECT_EQ(f[11].empty(), failed) << lines[k];
        EXPECT_EQ(f[12].empty(), failed) << lines[k];
        EXPECT_TRUE(f[13].empty()) << "no transmigration: " << lines[k];
    }
}

// The sweep is made long, 400 points of an hour of flow each with IDA on two threads, so that it
// is still running when the signal arrives. The test waits for progress, interrupts, then checks
// the exit, the messages and the CSV in that order.
TEST(SweepTool, CtrlCStopsWithinASecondKeepingWholePoints) {
    WorkingFolder folder("sweep-interrupt");
    folder.seedExampleData();
    writeBytes(folder.path() / "run.toml", exampleFlow + R"([rates]
theta_ra_per_m = 500
theta_cc = 0.002
theta_ar_per_s = 0.001
theta_rf_per_m = 50
[run]
grid_points = 11
total_time_s = 3600
coupling_steps = 1
[sweep]
theta_fr_per_m = { first = 1, step = 1, count = 400 }
)");
    const std::string out = (folder.path() / "out.csv").string();
    const std::string config = (folder.path() / "run.toml").string();
    // The child is spawned directly because std::system would block and give no process id to
    // signal. The array holds pointers into config and out, which must outlive the spawn, and it
    // has to end with a null pointer.
    const char* argv[] = {FLOWCHAMBER_SWEEP_BINARY, config.c_str(), "--engine", "ida", "--threads", "2", "--progress",
                          "--out", out.c_str(), nullptr};
    const std::string errors = (folder.path() / "errors.out").string();
    posix_spawn_file_actions_t redirect;
    posix_spawn_file_actions_init(&redirect);
    // Sends only stderr to the file, where the loop below can read the progress lines while the
    // child runs.
    posix_spawn_file_actions_addopen(&redirect, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, 0 for success, so it is kept and checked after
    // the redirection has been released.
    const int spawned = posix_spawn(&pid, FLOWCHAMBER_SWEEP_BINARY, &redirect, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&redirect);
    ASSERT_EQ(spawned, 0);
    // Wait for the first sweep points. The CSV takes its name only when the run ends, so the
    // progress lines tell how far it is.
    const auto start = std::chrono::steady_clock::now();
    // 4 of 400 points is the first whole percent. The file keeps all earlier lines, so the pause
    // between reads cannot miss it. After 60 seconds the loop gives up, and the checks on the row
    // count below then decide.
    while (readBytes(errors).find("1% (4 of 400 sweep points)") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(out)) << "the CSV is not under its name while the sweep runs";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    // Besides giving the status, this waits until the child has ended, so the files read
    // afterwards are final.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_LT(seconds, 1.5);
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 + 2, the shell's convention for SIGINT. The WIFEXITED check before it means that
    // the program ended by its own exit and was not killed by the signal.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::vector<std::string> said = linesOf(readBytes(errors));
    ASSERT_FALSE(said.empty());
    // All lines but the last must be progress lines; writing k + 1 < size avoids subtracting from
    // an unsigned size.
    for (std::size_t k = 0; k + 1 < said.size(); ++k) EXPECT_NE(said[k].find(" sweep points)"), std::string::npos) << said[k];
    EXPECT_NE(said.back().find("stopped by Ctrl+C"), std::string::npos) << said.back();
    const std::string text = readBytes(out);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = linesOf(text);
    // Without times_s or positions a point gives 10 times * 10 positions = 100 rows. Any remainder
    // after the header would be a point written in part.
    EXPECT_EQ((lines.size() - 1) % 100, 0u) << "whole sweep points of 100 rows each";
    EXPECT_GE(lines.size(), 1u + 4u * 100u);
    // Fewer rows than the full 400 points shows that the run really was cut short; the line above
    // demands at least the four points already reported.
    EXPECT_LT(lines.size(), 1u + 400u * 100u);
    for (std::size_t k = 1; k < lines.size(); ++k) ASSERT_EQ(csvFields(lines[k]).size(), 20u) << lines[k];
}

// The three examples of the dialogue and configs that mirror them: with IDA and one exchange per
// time step, every table cell as the results file prints it (three decimals), read through
// flowchamber-plot's CSV of the tables.
struct Mirror {
    // The reply file under examples, and the name without extension of the results file that those
    // replies make the dialogue write.
    const char* answers;
    const char* results;
    std::string config;
    // The row of the sweep's CSV (from 0, after the header) of table row r, column c.
    std::size_t (*rowOf)(std::size_t r, std::size_t c);
};

// The pieces are joined in TOML order: common continues [rates], so the transmigration time may
// follow it, and positions must come between run and [sweep]. For table cell r = 2, c = 3 the
// first mapping gives (2 * 10 + 3) * 10 + 9 = 239, the last of the ten times of point 23. The
// second gives 3 * 10 + 2 = 32, and the third 3 * 100 + 90 + 2 = 392, in the last block of ten
// rows of point 3.
std::vector<Mirror> mirrors() {
    const std::string common = "theta_ar_per_s = 0.001\ntheta_rf_per_m = 50\n";
    const std::string run = "[run]\ngrid_points = 11\ntotal_time_s = 300\ncoupling_steps = 1\n";
    return {
        {"fr_ra.answers", "RUN03", exampleFlow + "[rates]\ntheta_cc = 0.002\n" + common + "transmigration_time_s = 600\n" + run +
                                       "positions = [0.5]\n[sweep]\ntheta_fr_per_m = { first = 5, step = 5, count = 10 }\n"
                                       "theta_ra_per_m = { first = 100, step = 100, count = 10 }\n",
         [](std::size_t r, std::size_t c) { return (r * 10 + c) * 10 + 9; }},
        {"t_theta_fr.answers", "RUN01",
         exampleFlow + "[rates]\ntheta_ra_per_m = 500\ntheta_cc = 0.002\n" + common + "transmigration_time_s = 600\n" + run +
             "positions = [0.5]\n[sweep]\ntheta_fr_per_m = { first = 5, step = 5, count = 10 }\n",
         [](std::size_t r, std::size_t c) { return c * 10 + r; }},
        {"x_theta_cc.answers", "RUN02",
         exampleFlow + "[rates]\ntheta_fr_per_m = 20\ntheta_ra_per_m = 500\n" + common + run +
             "[sweep]\ntheta_cc = { first = 0.001, step = 0.001, count = 10 }\n",
         [](std::size_t r, std::size_t c) { return c * 100 + 90 + r; }},
    };
}

// Whether a value prints as the table's three decimals (the CSV of the tables drops trailing zeros).
bool printsAs(const std::string& value, const std::string& printed) {
    // An empty field matches only another empty one. Without this, strtod would read it as 0 and a
    // missing density would pass for 0.000.
    if (value.empty() || printed.empty()) return value.empty() && printed.empty();
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", std::strtod(value.c_str(), nullptr));
    // Both sides are parsed again, so 0.12 equals "0.120". Exact comparison is sound because equal
    // decimals parse to the same double: 1.23456 is printed as 1.235 and then matches a cell of
    // 1.235.
    return std::strtod(text, nullptr) == std::strtod(printed.c_str(), nullptr);
}

TEST(SweepTool, ConfigsMirroringTheDialogueExamplesGiveTheirTables) {
    for (const Mirror& m : mirrors()) {
        SCOPED_TRACE(m.answers);
        WorkingFolder folder(std::string("sweep-mirror-") + m.results);
        folder.seedExampleData();
        const RunOutcome dialogue =
            folder.run(readBytes(std::filesystem::path(FLOWCHAMBER_SOURCE_DIR) / "examples" / m.answers));
        ASSERT_EQ(dialogue.exitStatus, 0) << dialogue.errors;
        // The tables' CSV is written before the picture, which a stand-in gnuplot does not draw.
        runIn(folder, "'" FLOWCHAMBER_PLOT_BINARY "' --gnuplot true " + std::string(m.results) + ".TXT");
        ASSERT_TRUE(std::filesystem::exists(folder.path() / (std::string(m.results) + ".csv")));
        writeBytes(folder.path() / "mirror.toml", m.config);
        const RunOutcome outcome = sweepIn(folder, "mirror.toml --engine ida --out mirror.csv");
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;

        const std::vector<std::string> tables = linesOf(readBytes(folder.path() / (std::string(m.results) + ".csv")));
        const std::vector<std::string> rows = linesOf(readBytes(folder.path() / "mirror.csv"));
        ASSERT_EQ(tables.size(), 101u);
        for (std::size_t n = 0; n < 100; ++n) {
            const std::vector<std::string> cell = csvFields(tables[n + 1]);
            const std::size_t at = m.rowOf(n / 10, n % 10) + 1;
            ASSERT_LT(at, rows.size());
            const std::vector<std::string> row = csvFields(rows[at]);
            ASSERT_EQ(cell.size(), 7u);
            ASSERT_EQ(row.size(), 20u);
            EXPECT_TRUE(printsAs(row[11], cell[4])) << cell[4] << "table cell " << n << ": " << rows[at];
            EXPECT_TRUE(printsAs(row[12], cell[5])) << cell[5] << "table cell " << n << ": " << rows[at];
            EXPECT_TRUE(printsAs(row[13], cell[6])) << cell[6] << "table cell " << n << ": " << rows[at];
        }
    }
}

} // namespace
} // namespace flowchamber
