// What a user waits for: flowchamber-sweep on examples/shear_sweep.toml as it stands (the model
// refined toward its continuous answer) against the same config with grid_points = 11 and
// coupling_steps = 1 (the dialogue's model), each started as a program and timed from outside,
// start-up included. The two run in turn, pair by pair, so that a drift in the machine's speed
// moves both; the medians of the wall-clock and CPU times and of the pairs' ratios are printed.
//
//   bench_sweep_program [pairs, default 10] [threads, default 2: the two cores of the test machine]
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int main(int argc, char** argv) {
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
