// What a user waits for: flowchamber-sweep on examples/shear_sweep.toml as it stands (the model
// refined toward its continuous answer) against the same config with grid_points = 11 and
// coupling_steps = 1 (the dialogue's model), each started as a program and timed from outside,
// start-up included. The two run in turn, pair by pair, so that a drift in the machine's speed
// moves both; the medians of the wall-clock and CPU times and of the pairs' ratios are printed.
//
//   bench_sweep_program [pairs, default 10] [threads, default 2: the two cores of the test machine]
//   bench_sweep_program hour [pairs, default 3] [another flowchamber-sweep, e.g. a build before a change]
//       the sweep over an hour of flow: 10^4 sweep points (four shear stresses x 50 x 50 values of
//       Theta_fr and Theta_ra) on four threads, the default against grid_points = 11 with
//       coupling_steps = 1; and the default on four threads against one, on 400 of those points.
//       Given another program, each of its runs is paired with this build's in the same loop, and the
//       ratio of the two is printed. Run it under `taskset -c` with four CPUs: the machine is shared.
//   bench_sweep_program threads [pairs, default 3] [another flowchamber-sweep]
//       the default on four threads against one on the 400 points alone, as above.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "example_config.hpp"
#include "median.hpp"

extern char** environ;

namespace {

struct Timing {
    double wall = 0.0, cpu = 0.0;
};

// One run of the program; exits the benchmark with a line on stderr if it does not end with status 0.
Timing runOnce(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "bench_sweep_program: cannot start %s; build it first\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_sweep_program: %s %s ended with status %d; run it by hand to see why\n",
                     argv[0], argv[1], WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::exit(1);
    }
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return Timing{std::chrono::duration<double>(end - start).count(), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

using flowchamber::bench::median;

} // namespace

// The example config with its [run] table given these lines first, and its [rates] and [sweep]
// tables as `sweep` has them; written into `folder`.
std::string writeConfig(const std::string& folder, const std::string& name, const std::string& runLines,
                        const std::string& sweep, double totalTime) {
    const std::string example = FLOWCHAMBER_SOURCE_DIR "/examples/shear_sweep.toml";
    std::string config = flowchamber::bench::exampleSweepConfigText();
    auto replaceLine = [&](const std::string& starting, const std::string& with) {
        flowchamber::bench::replaceLineStarting(config, "bench_sweep_program", example, starting, with);
    };
    replaceLine("total_time_s = ", "total_time_s = " + std::to_string(static_cast<int>(totalTime)));
    // Theta_ra is swept, so it leaves [rates].
    replaceLine("theta_ra_per_m = ", "");
    replaceLine("theta_fr_per_m = {", sweep);
    const std::size_t run = config.find("[run]\n");
    config.insert(run + 6, runLines);
    const std::string path = folder + "/" + name;
    std::ofstream(path) << config;
    return path;
}

struct Side {
    std::vector<double> wall, cpu;
};

void add(Side& side, const Timing& t) {
    side.wall.push_back(t.wall);
    side.cpu.push_back(t.cpu);
}

// Runs a and b in turn, pair by pair, and, given, the other build's a and b in the same turn: the
// medians of a / b for each build and of this build's run over the other's, pair by pair.
struct PairedRatios {
    Side a, b, otherA, otherB;
    std::vector<double> wall, cpu, otherWall, otherCpu, aOverOther, bOverOther;
};

PairedRatios pairsOf(int pairs, const std::vector<std::string>& a, const std::vector<std::string>& b,
                     const std::vector<std::string>& otherA, const std::vector<std::string>& otherB) {
    PairedRatios out;
    const bool other = !otherA.empty();
    for (const auto* command : {&a, &b, &otherA, &otherB})
        if (!command->empty()) runOnce(*command);
    for (int k = 0; k < pairs; ++k) {
        const Timing ta = runOnce(a), tb = runOnce(b);
        add(out.a, ta);
        add(out.b, tb);
        out.wall.push_back(ta.wall / tb.wall);
        out.cpu.push_back(ta.cpu / tb.cpu);
        if (!other) continue;
        const Timing oa = runOnce(otherA), ob = runOnce(otherB);
        add(out.otherA, oa);
        add(out.otherB, ob);
        out.otherWall.push_back(oa.wall / ob.wall);
        out.otherCpu.push_back(oa.cpu / ob.cpu);
        out.aOverOther.push_back(ta.wall / oa.wall);
        out.bOverOther.push_back(tb.wall / ob.wall);
    }
    return out;
}

void printSide(const char* name, const Side& side) {
    std::printf("  %-40s %8.3f %8.3f\n", name, median(side.wall), median(side.cpu));
}

// The two sides of each build, the ratio of each build's pairs against its target, and this build's
// runs over the other's.
void printComparison(const char* title, const PairedRatios& r, const char* nameA, const char* nameB, const char* ratio,
                     bool atMost, double target, bool paired) {
    std::printf("%-42s %8s %8s\n", title, "wall s", "CPU s");
    printSide(nameA, r.a);
    printSide(nameB, r.b);
    auto verdict = [&](double x) { return (atMost ? x <= target : x >= target) ? "met" : "not met"; };
    std::printf("  %s, median of the pairs: %.2f wall, %.2f CPU (target: %s %g: %s)\n", ratio, median(r.wall),
                median(r.cpu), atMost ? "at most" : "at least", target, verdict(median(r.wall)));
    if (!paired) return;
    printSide((std::string("the other build: ") + nameA).c_str(), r.otherA);
    printSide((std::string("the other build: ") + nameB).c_str(), r.otherB);
    std::printf("  the other build's %s, median of the pairs: %.2f wall, %.2f CPU (%s)\n", ratio, median(r.otherWall),
                median(r.otherCpu), verdict(median(r.otherWall)));
    std::printf("  this build over the other, median of the pairs: %.3f (%s), %.3f (%s), wall\n", median(r.aOverOther),
                nameA, median(r.bOverOther), nameB);
}

// onlyThreads: the default on four threads against one, without the 10^4 points.
int hourSweeps(int pairs, const std::string& other, bool onlyThreads) {
    char folder[] = "/tmp/bench_sweep_program.XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "bench_sweep_program: cannot make a folder in /tmp\n");
        return 1;
    }
    const std::string dir = folder;
    const std::string large = "theta_fr_per_m = { first = 5.0, step = 2.0, count = 50 }\n"
                              "theta_ra_per_m = { first = 100.0, step = 20.0, count = 50 }";
    const std::string small = "theta_fr_per_m = { first = 5.0, step = 10.0, count = 10 }\n"
                              "theta_ra_per_m = { first = 100.0, step = 100.0, count = 10 }";
    const std::string byDefault = writeConfig(dir, "hour_default.toml", "", large, 3600.0);
    const std::string dialogue = writeConfig(dir, "hour_11.toml", "grid_points = 11\ncoupling_steps = 1\n", large, 3600.0);
    const std::string fewer = writeConfig(dir, "hour_400.toml", "", small, 3600.0);
    const std::string program = FLOWCHAMBER_SWEEP_PROGRAM;
    const bool paired = !other.empty();
    auto command = [&](bool mine, const std::string& config, const char* threads, const char* out) {
        if (!mine && !paired) return std::vector<std::string>{};
        return std::vector<std::string>{mine ? program : other, config, "--out", dir + "/" + out, "--threads", threads};
    };
    std::printf("flowchamber-sweep over an hour of flow, timed from outside, %d pairs after one warm-up each%s\n", pairs,
                paired ? (", each pair of this build beside the same pair of " + other).c_str() : "");
    if (!onlyThreads) {
        const PairedRatios levels =
            pairsOf(pairs, command(true, byDefault, "4", "default.csv"), command(true, dialogue, "4", "dialogue.csv"),
                    command(false, byDefault, "4", "other.csv"), command(false, dialogue, "4", "other.csv"));
        printComparison("10^4 sweep points, 4 threads", levels, "default", "grid_points 11, coupling_steps 1",
                        "default / 11 points with one exchange", true, 25.0, paired);
    }
    const PairedRatios threads =
        pairsOf(pairs, command(true, fewer, "1", "one.csv"), command(true, fewer, "4", "four.csv"),
                command(false, fewer, "1", "other.csv"), command(false, fewer, "4", "other.csv"));
    printComparison("400 sweep points, the default", threads, "1 thread", "4 threads", "1 thread / 4 threads", false, 3.8,
                    paired);
    for (const char* name : {"/default.csv", "/dialogue.csv", "/other.csv", "/one.csv", "/four.csv", "/hour_default.toml",
                             "/hour_11.toml", "/hour_400.toml"})
        std::remove((dir + name).c_str());
    rmdir(folder);
    return 0;
}

int main(int argc, char** argv) {
    // Each figure as soon as its runs are done: the hour's runs take minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && (std::string(argv[1]) == "hour" || std::string(argv[1]) == "threads"))
        return hourSweeps(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3, argc > 3 ? argv[3] : "",
                          std::string(argv[1]) == "threads");
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string threads = argc > 2 ? argv[2] : "2";
    const std::string example = FLOWCHAMBER_SOURCE_DIR "/examples/shear_sweep.toml";
    std::ifstream in(example);
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    const std::string run = "[run]\n";
    const std::size_t at = config.find(run);
    if (at == std::string::npos) {
        std::fprintf(stderr, "bench_sweep_program: %s has no [run] table\n", example.c_str());
        return 1;
    }
    config.insert(at + run.size(), "grid_points = 11\ncoupling_steps = 1\n");
    char folder[] = "/tmp/bench_sweep_program.XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "bench_sweep_program: cannot make a folder in /tmp\n");
        return 1;
    }
    const std::string dialogueConfig = std::string(folder) + "/shear_sweep_11.toml";
    std::ofstream(dialogueConfig) << config;
    const std::string program = FLOWCHAMBER_SWEEP_PROGRAM;
    const std::vector<std::string> refined = {program, example, "--out", std::string(folder) + "/refined.csv",
                                              "--threads", threads};
    const std::vector<std::string> dialogue = {program, dialogueConfig, "--out", std::string(folder) + "/dialogue.csv",
                                               "--threads", threads};

    std::printf("flowchamber-sweep on examples/shear_sweep.toml (80 sweep points, 300 s), %s threads, %d pairs after one "
                "warm-up each, timed from outside (start-up included)\n",
                threads.c_str(), pairs);
    runOnce(refined);
    runOnce(dialogue);
    std::vector<double> refinedWall, refinedCpu, dialogueWall, dialogueCpu, wallRatio, cpuRatio;
    for (int k = 0; k < pairs; ++k) {
        const Timing a = runOnce(refined), b = runOnce(dialogue);
        refinedWall.push_back(a.wall);
        refinedCpu.push_back(a.cpu);
        dialogueWall.push_back(b.wall);
        dialogueCpu.push_back(b.cpu);
        wallRatio.push_back(a.wall / b.wall);
        cpuRatio.push_back(a.cpu / b.cpu);
    }
    std::printf("  %-52s %8s %8s\n", "median of the runs", "wall s", "CPU s");
    std::printf("  %-52s %8.3f %8.3f\n", "default (grid_points and coupling_steps \"auto\")", median(refinedWall),
                median(refinedCpu));
    std::printf("  %-52s %8.3f %8.3f\n", "grid_points = 11, coupling_steps = 1", median(dialogueWall),
                median(dialogueCpu));
    const double wall = median(wallRatio), cpu = median(cpuRatio);
    std::printf("  default / 11 points with one exchange, median of the pairs: %.1f times the wall time, %.1f times the "
                "CPU time (target: at most 10: %s)\n",
                wall, cpu, std::max(wall, cpu) <= 10.0 ? "met" : "not met");
    std::printf("  (the computation alone, without the program's start: bench_grid_levels)\n");
    for (const char* name : {"/refined.csv", "/dialogue.csv", "/shear_sweep_11.toml"}) std::remove((std::string(folder) + name).c_str());
    rmdir(folder);
    return 0;
}
