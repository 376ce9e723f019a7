// flowchamber-sweep --resume: a stopped sweep or share goes on from its whole sweep points and ends
// with the bytes of a run that was never stopped; a CSV of another config, share or engine is
// refused in one line that names the difference, and is left as it was.
#include <algorithm>
#include <chrono>
#include <csignal>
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

extern char** environ;

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::RunOutcome;
using testing::sweepIn;
using testing::WorkingFolder;
using testing::writeBytes;

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// 24 sweep points of 4 rows; the 11-point grid steps them eight at a time side by side, so a
// resumed run that starts inside such a block must still give the same bits.
std::string laneConfig() {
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

// The default refinement (grids and exchanges chosen per point).
std::string refinedConfig(int points) {
    return R"(data_file = "DATA.TXT"
[flow]
shear_stress_dyn_per_cm2 = 2.0
rolling_velocity_um_per_s = 5.0
inlet_concentration_million_per_ml = 1.0
[rates]
theta_ra_per_m = 500
theta_cc = 0.002
theta_ar_per_s = 0.001
theta_rf_per_m = 50
[run]
total_time_s = 1800
times_s = [600, 1200, 1800]
[sweep]
theta_fr_per_m = { first = 1, step = 1, count = )" +
           std::to_string(points) + " }\n";
}

struct ResumeCase {
    std::string name;
    std::string config;
    std::string arguments; // the run's share and arithmetic
    std::size_t rowsPerPoint;
};

std::vector<ResumeCase> resumeCases() {
    return {{"WholeSweepInLanes", laneConfig(), "", 4},
            {"ShareInLanesFastMath", laneConfig(), "--fast-math --task 1 --tasks 3", 4},
            {"RefinedShare", refinedConfig(30), "--task 0 --tasks 2", 30}};
}

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class SweepResume : public ::testing::TestWithParam<ResumeCase> {};

// The file cut anywhere (inside the first lines, inside a row, at a sweep point's end, inside a
// point, whole) and resumed on one thread or three gives the uninterrupted run's bytes.
TEST_P(SweepResume, AFileCutAnywhereIsResumedToTheBytesOfAnUninterruptedRun) {
    const ResumeCase& c = GetParam();
    WorkingFolder folder("sweep-resume-" + c.name);
    folder.seedExampleData();
    writeBytes(folder.path() / "run.toml", c.config);
    ASSERT_EQ(sweepIn(folder, "run.toml --threads 2 " + c.arguments + " --out whole.csv").exitStatus, 0);
    const std::string whole = readBytes(folder.path() / "whole.csv");
    ASSERT_GT(whole.size(), 3000u);
    const std::size_t firstRows = whole.find('\n', whole.find("time_s")) + 1;
    std::size_t pointEnd = firstRows; // the end of the second sweep point's rows
    for (std::size_t row = 0; row < 2 * c.rowsPerPoint; ++row) pointEnd = whole.find('\n', pointEnd) + 1;
    for (const std::size_t cut : {std::size_t{0}, std::size_t{40}, firstRows, firstRows + 57, pointEnd, pointEnd + 1,
                                  whole.size() / 2, whole.size() - 1, whole.size()}) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE("cut at byte " + std::to_string(cut) + ", threads " + std::to_string(threads));
            writeBytes(folder.path() / "resumed.csv", whole.substr(0, cut));
            const RunOutcome resumed =
                sweepIn(folder, "run.toml --resume --threads " + std::to_string(threads) + " " + c.arguments + " --out resumed.csv");
            EXPECT_EQ(resumed.exitStatus, 0) << resumed.errors;
            EXPECT_EQ(readBytes(folder.path() / "resumed.csv"), whole);
            // A file with whole points says how many it kept.
            EXPECT_EQ(resumed.errors.find("flowchamber-sweep: resuming resumed.csv: ") != std::string::npos, cut >= pointEnd)
                << resumed.errors;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SweepResume, ::testing::ValuesIn(resumeCases()),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

// A share stopped by SIGTERM (a batch system's time limit) keeps its whole points; resumed, it is
// the share of a run never stopped, and the merge of it is the unsplit sweep.
TEST(SweepResumeStopped, AShareStoppedBySigtermIsResumedAndMergesToTheUnsplitSweep) {
    WorkingFolder folder("sweep-resume-sigterm");
    folder.seedExampleData();
    writeBytes(folder.path() / "run.toml", refinedConfig(400));
    ASSERT_EQ(sweepIn(folder, "run.toml --threads 2 --out whole.csv").exitStatus, 0);
    ASSERT_EQ(sweepIn(folder, "run.toml --threads 2 --task 1 --tasks 2 --out other.csv").exitStatus, 0);

    const std::string out = (folder.path() / "share0.csv").string();
    const std::string config = (folder.path() / "run.toml").string();
    const std::string errors = (folder.path() / "progress.err").string();
    const char* argv[] = {FLOWCHAMBER_SWEEP_BINARY, config.c_str(), "--threads", "1", "--task", "0", "--tasks", "2",
                          "--progress", "--out", out.c_str(), nullptr};
    posix_spawn_file_actions_t redirect;
    posix_spawn_file_actions_init(&redirect);
    posix_spawn_file_actions_addopen(&redirect, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, FLOWCHAMBER_SWEEP_BINARY, &redirect, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&redirect);
    const auto start = std::chrono::steady_clock::now();
    while (readBytes(errors).find("10% (") == std::string::npos && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 143) << readBytes(errors);
    const std::size_t keptLines = lineCount(readBytes(out));
    EXPECT_GE(keptLines, 2u + 20u * 3u * 10u) << "some whole points were kept";
    EXPECT_LT(keptLines, 2u + 200u * 3u * 10u) << "the share was stopped before its end";

    const RunOutcome resumed = sweepIn(folder, "run.toml --resume --threads 2 --task 0 --tasks 2 --progress --out share0.csv");
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.errors;
    // Progress goes on from the points kept, not from zero.
    EXPECT_EQ(resumed.errors.find("flowchamber-sweep: 0% ("), std::string::npos) << resumed.errors;
    const RunOutcome merged = sweepIn(folder, "--merge share0.csv other.csv --out merged.csv");
    ASSERT_EQ(merged.exitStatus, 0) << merged.errors;
    EXPECT_EQ(readBytes(folder.path() / "merged.csv"), readBytes(folder.path() / "whole.csv"));
}

// Each CSV that another run wrote is refused in one line naming what differs; the file stays.
TEST(SweepResumeRefusals, AFileOfAnotherConfigShareOrEngineIsRefusedNamingTheDifference) {
    WorkingFolder folder("sweep-resume-refusals");
    folder.seedExampleData();
    const std::string config = laneConfig();
    writeBytes(folder.path() / "run.toml", config);
    ASSERT_EQ(sweepIn(folder, "run.toml --task 1 --tasks 3 --out share1.csv").exitStatus, 0);
    ASSERT_EQ(sweepIn(folder, "run.toml --out whole.csv").exitStatus, 0);
    ASSERT_EQ(sweepIn(folder, "run.toml --engine ida --out ida.csv").exitStatus, 0);
    const auto changed = [&](const std::string& from, const std::string& to) {
        std::string text = config;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    writeBytes(folder.path() / "rates.toml", changed("theta_cc = 0.002", "theta_cc = 0.003"));
    writeBytes(folder.path() / "times.toml", changed("times_s = [60, 120]", "times_s = [60, 90, 120]"));
    writeBytes(folder.path() / "chamber.toml", changed("data_file = \"DATA.TXT\"", "data_file = \"OTHER.TXT\""));
    std::string other = readBytes(folder.path() / "DATA.TXT");
    writeBytes(folder.path() / "OTHER.TXT", other);
    // the same chamber but a cell radius of 5 um: only computing a point again tells them apart
    {
        std::istringstream lines(other);
        std::string rebuilt, line;
        for (int n = 0; std::getline(lines, line); ++n) rebuilt += (n == 6 ? std::string("5.0") : line) + "\n";
        writeBytes(folder.path() / "OTHER.TXT", rebuilt);
    }
    struct Refusal {
        const char* arguments;
        const char* file;
        const char* mentions;
    };
    for (const Refusal& r : {Refusal{"run.toml --task 2 --tasks 3", "share1.csv", "is share 1 of 3, not share 2 of 3"},
                             Refusal{"run.toml --task 1 --tasks 4", "share1.csv", "is share 1 of 3, not share 1 of 4"},
                             Refusal{"run.toml --fast-math --task 1 --tasks 3", "share1.csv", "was computed without --fast-math"},
                             Refusal{"run.toml --engine ida --task 1 --tasks 3", "share1.csv", "with the exact engine, not --engine ida"},
                             Refusal{"rates.toml --task 1 --tasks 3", "share1.csv", "theta_cc = 0.002 where rates.toml gives 0.003"},
                             Refusal{"times.toml", "whole.csv", "not the 6 that times.toml gives each point"},
                             Refusal{"run.toml", "share1.csv", "resume it with its --task and --tasks"},
                             Refusal{"run.toml --task 0 --tasks 3", "whole.csv", "resume it without --tasks"},
                             Refusal{"run.toml", "ida.csv", "computed again is not the one in the file"},
                             Refusal{"chamber.toml", "whole.csv", "computed again is not the one in the file"}}) {
        SCOPED_TRACE(std::string(r.arguments) + " on " + r.file);
        const std::string before = readBytes(folder.path() / r.file);
        const RunOutcome outcome = sweepIn(folder, std::string(r.arguments) + " --resume --out " + r.file);
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(lineCount(outcome.errors), 1u) << outcome.errors;
        EXPECT_EQ(outcome.errors.rfind(std::string("flowchamber-sweep: ") + r.file, 0), 0u) << outcome.errors;
        EXPECT_NE(outcome.errors.find(r.mentions), std::string::npos) << outcome.errors;
        EXPECT_EQ(readBytes(folder.path() / r.file), before);
    }

    // A point damaged before the last one is no stop to resume from.
    std::string damaged;
    {
        std::istringstream lines(readBytes(folder.path() / "whole.csv"));
        std::string line;
        for (int n = 1; std::getline(lines, line); ++n) {
            if (n == 3) line.replace(line.find(",0.5,") + 5, 1, "x");
            damaged += line + "\n";
        }
    }
    writeBytes(folder.path() / "damaged.csv", damaged);
    const RunOutcome outcome = sweepIn(folder, "run.toml --resume --out damaged.csv");
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_NE(outcome.errors.find("damaged.csv line 3"), std::string::npos) << outcome.errors;
    EXPECT_EQ(readBytes(folder.path() / "damaged.csv"), damaged);

    const RunOutcome noOut = sweepIn(folder, "run.toml --resume");
    EXPECT_EQ(noOut.exitStatus, 2);
    EXPECT_NE(noOut.errors.find("--resume needs --out FILE"), std::string::npos) << noOut.errors;
}

} // namespace
} // namespace flowchamber
