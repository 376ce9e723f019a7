// flowchamber-sweep: the adhesion model over a sweep of flow conditions and rate constants given in
// a TOML run config, one tidy CSV row per sweep point, time and position.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <flowchamber/version/build_version.hpp>
#include "block_writer.hpp"
#include "replaced_file.hpp"
#include <flowchamber/sweepfiles/sweep_netcdf.hpp>
#include <flowchamber/sweepfiles/share_merge.hpp>
#include <flowchamber/sweepfiles/share_resume.hpp>
#include <flowchamber/sweepfiles/sweep_csv.hpp>
#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/runconfig/run_config.hpp>
#include <flowchamber/configrun/config_sweep.hpp>
#include <flowchamber/textio/input_file.hpp>
#include <flowchamber/textio/output_file.hpp>
#include <flowchamber/textio/visible_text.hpp>

namespace {

using namespace flowchamber;

constexpr int exitIo = 1;
constexpr int exitUsage = 2;
constexpr int exitPointsFailed = 3;
constexpr int exitInterrupted = 130;
constexpr int exitHungUp = 129;
constexpr int exitTerminated = 143;
constexpr const char* program = "flowchamber-sweep";

std::atomic<bool> interrupted{false};
// Which signal stopped the sweep: SIGINT (Ctrl+C), SIGTERM (kill, or a batch system's time limit,
// which sends it before it kills the job) or SIGHUP (the terminal or the ssh session closed).
std::atomic<int> stoppedBy{0};

// The sweep stops within a time step of the first signal and keeps every whole sweep point.
// A second signal meanwhile changes nothing: ending the program there would leave the rows in the
// hidden temporary file and no CSV, which is the very thing a second Ctrl+C must not lose.
void onInterrupt(int signal) {
    int none = 0;
    stoppedBy.compare_exchange_strong(none, signal);
    interrupted.store(true);
}

// Every stop signal is taken by one thread of its own, in the order they come, for good (every
// further signal lands there too). Were they handled as they arrive, any of the sweep's threads
// could take one, and of two signals a few milliseconds apart the later could be counted first.
// Called before any other thread exists, so that every later thread leaves the signals to it.
void listenForStops() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([stops] {
        for (;;) {
            int signal = 0;
            if (sigwait(&stops, &signal) == 0) onInterrupt(signal);
        }
    }).detach();
}

void say(const std::string& line) { std::cerr << program << ": " << line << std::endl; }

struct Options {
    std::string config;
    std::string out;
    unsigned threads = 0;
    std::string engine;
    bool fastMath = false;
    std::optional<std::string> task;
    std::optional<std::string> tasks;
    bool progress = false;
    bool resume = false;
    bool mixedFastMath = false;
    std::string format = "csv";
    std::vector<std::string> merge;
};

const char* helpText = R"(
Runs the adhesion model over the sweep of a TOML run config and writes one CSV row per sweep point,
time and position: the nine inputs, time_s, x_star, the rolling, adherent and transmigrated cells
per cm^2, coupling_steps, coupling_change, grid_points, grid_change, flags and sweep_point. Rows are
written as the points finish. The sweep points are the [sweep] keys in the order of the file, the
last turning fastest. By default ([run] grid_points and coupling_steps "auto") each point is the
model refined toward its continuous answer to about 1e-3; grid_points = 11 with coupling_steps = 1
gives the dialogue program's numbers.

Splitting over machines: --task K --tasks M (K = 0 ... M-1; K defaults to $SLURM_ARRAY_TASK_ID)
computes every M-th sweep point from K; `flowchamber-sweep --merge share*.csv --out all.csv`
puts the shares together into the CSV of the whole sweep. --resume with --out FILE keeps the whole
sweep points that a stopped run of the same config and share left in FILE and computes the rest.

Exit status: 0 all rows written; 1 a file could not be read or written, or shares that do not
belong together (--merge), or a FILE to --resume of another config or share; 2 a wrong command line or config (one line naming the file and the
key); 3 some sweep points failed (their value fields are empty and flagged "failed", the others
are written); 130 stopped by Ctrl+C, 143 by SIGTERM (a batch system's time limit), 129 by SIGHUP
(the terminal closed); whole sweep points are kept in each case, also when the signal comes twice.)";

// Percent lines on stderr as sweep points finish, on one line that keeps being rewritten on a terminal.
class Progress {
public:
    Progress(bool shown, bool terminal) : shown_(shown), terminal_(terminal) {}
    void update(std::size_t done, std::size_t total) {
        if (!shown_ || total == 0) return;
        const auto percent = static_cast<int>((100 * done) / total);
        if (percent == last_) return;
        last_ = percent;
        std::cerr << (terminal_ ? "\r" : "") << program << ": " << percent << "% (" << done << " of " << total
                  << " sweep points)";
        if (!terminal_ || done == total) std::cerr << "\n";
        std::cerr.flush();
    }
    // Ends a rewritten line before another message.
    void interrupt() {
        if (shown_ && terminal_ && last_ >= 0 && last_ < 100) std::cerr << "\n";
    }

private:
    bool shown_, terminal_;
    int last_ = -1;
};

// The rows of whole sweep points go out in blocks, so that the file ends with whole sweep points
// whenever the run stops.
class CsvSink final : public SweepSink {
public:
    CsvSink(BlockWriter& out, const std::string& name, Progress& progress) : out_(out), name_(name), progress_(progress) {}
    void rows(std::span<const SweepRow> rows) override { out_.add(sweepRowsText(rows)); }
    // The text of each sweep point is made by the thread that computed it, so that writing the CSV
    // does not hold the sweep up.
    bool preparesRows() const override { return true; }
    std::string prepareRows(std::span<const SweepRow> rows) const override { return sweepRowsText(rows); }
    void preparedRows(std::span<const SweepRow> rows, std::string& text) override {
        if (checksFirst_) {
            checksFirst_ = false;
            if (text != expectedFirst_)
                throw ResumeError(name_ + ": sweep point " + std::to_string(rows.front().point) +
                                  " computed again is not the one in the file, so the file was computed with another chamber, "
                                  "cells, medium, engine or refinement (or on a processor that rounds differently); run without "
                                  "--resume to start again");
            if (!checkedLine_.empty()) {
                progress_.interrupt();
                say(checkedLine_);
            }
        }
        out_.add(text);
    }
    // A resumed run computes the file's last whole sweep point again: its text must be the file's.
    void expectFirst(std::string text) {
        expectedFirst_ = std::move(text);
        checksFirst_ = true;
    }
    // What to say once that point is found the same.
    void sayWhenChecked(std::string line) { checkedLine_ = std::move(line); }
    void failure(std::size_t point, const PointFailure& failure) override {
        (void)point;
        progress_.interrupt();
        say("note: " + failure.message);
    }
    void progress(std::size_t done, std::size_t total) override { progress_.update(done, total); }

private:
    BlockWriter& out_;
    const std::string& name_;
    Progress& progress_;
    std::string expectedFirst_, checkedLine_;
    bool checksFirst_ = false;
};

// What a run of this config and share writes, for holding the CSV it resumes against.
ResumePlan resumePlan(const Options& options, const RunConfig& config, const ConfigSweepOptions& sweep, bool isShare) {
    ResumePlan plan;
    plan.configName = options.config;
    plan.isShare = isShare;
    plan.share = sweep.share;
    plan.shares = sweep.shares;
    plan.points = sweepPointCount(config);
    plan.fingerprint = configFingerprint(config, sweep.engine, sweep.arithmetic);
    plan.opening = (isShare ? shareLine(sweep.share, sweep.shares, plan.fingerprint, plan.points) : std::string()) + sweepCsvHeader();
    for (const Engine engine : {Engine::exact, Engine::ida})
        for (const Arithmetic arithmetic : {Arithmetic::exact, Arithmetic::fast}) {
            if ((engine == sweep.engine && arithmetic == sweep.arithmetic) || (engine == Engine::ida && arithmetic == Arithmetic::fast))
                continue;
            const std::string how = engine != sweep.engine
                                        ? (engine == Engine::ida ? "with --engine ida" : "with the exact engine, not --engine ida")
                                        : (arithmetic == Arithmetic::fast ? "with --fast-math" : "without --fast-math");
            plan.otherWays.emplace_back(configFingerprint(config, engine, arithmetic), how);
        }
    const auto layout = std::make_shared<SweepRowLayout>(sweepRowLayout(config));
    plan.rowsPerPoint = layout->times.size() * layout->positions.size();
    plan.rowStart = [&config, layout](std::size_t point, std::size_t r) {
        SweepRow row;
        row.point = point;
        row.parameters = sweepPointParameters(config, point);
        row.time = layout->times[r / layout->positions.size()];
        row.xStar = layout->positions[r % layout->positions.size()];
        const std::string text = sweepRowsText(std::span<const SweepRow>(&row, 1));
        std::size_t end = 0;
        for (int field = 0; field < runParameterCount + 2; ++field) end = text.find(',', end) + 1;
        return text.substr(0, end);
    };
    return plan;
}

// Whether --out names one of the inputs, which opening it for writing would empty.
bool overwritesInput(const std::string& out, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs)
        if (sameFile(out, input)) return true;
    return false;
}

// A share number or count as given: digits only, at most `most`. One short line otherwise, which
// quotes a long value only in part.
std::optional<std::size_t> shareNumber(const std::string& option, const std::string& text, std::size_t least, std::size_t most) {
    std::size_t value = 0;
    bool digits = !text.empty() && text.size() <= 19;
    for (const char c : text) digits = digits && c >= '0' && c <= '9';
    if (digits) value = static_cast<std::size_t>(std::stoull(text));
    if (digits && value >= least && value <= most) return value;
    say(option + " " + visibleText(text, 20) + " is not allowed; give a whole number from " + std::to_string(least) + " to " +
        std::to_string(most));
    return std::nullopt;
}

// flowchamber-sweep splits a sweep into at most this many shares (--merge refuses more, too).
constexpr std::size_t mostShares = 1'000'000;

// The notes after a sweep that ran to its end: points that did not settle, points that failed
// (status 3).
int reportSummary(const RunConfig& config, const ConfigSweepSummary& summary, const std::string& outName) {
    if (summary.notConverged > 0)
        say("note: " + std::to_string(summary.notConverged) + " of " + std::to_string(summary.points) +
            " sweep points did not settle (flagged not_converged; grid_change and coupling_change say by how much)" +
            (config.grid.automatic ? " within max_grid_points = " + std::to_string(config.grid.maxGridPoints) : std::string()) +
            (config.coupling.automatic ? std::string(config.grid.automatic ? " and" : "") +
                                             " within max_coupling_steps = " + std::to_string(config.coupling.maxSteps)
                                       : std::string()) +
            "; raise " + (config.grid.automatic ? "max_grid_points or grid_tolerance" : "max_coupling_steps or coupling_tolerance") +
            " in [run]");
    if (summary.failed > 0) {
        say(std::to_string(summary.failed) + " of " + std::to_string(summary.points) +
            " sweep points failed (see the notes above; their value fields are empty and flagged failed); "
            "the other rows are in " + outName);
        return exitPointsFailed;
    }
    return 0;
}

int stopStatus() {
    const int signal = stoppedBy.load();
    return signal == SIGTERM ? exitTerminated : signal == SIGHUP ? exitHungUp : exitInterrupted;
}

std::string stopWords() {
    const int signal = stoppedBy.load();
    return signal == SIGTERM ? "stopped by SIGTERM" : signal == SIGHUP ? "stopped by SIGHUP" : "stopped by Ctrl+C";
}

// The rows of each sweep point into the netCDF file, as the points finish.
class NetcdfSink final : public SweepSink {
public:
    NetcdfSink(SweepNetcdf& file, Progress& progress) : file_(file), progress_(progress) {}
    void rows(std::span<const SweepRow> rows) override { file_.add(rows); }
    void failure(std::size_t, const PointFailure& failure) override {
        progress_.interrupt();
        say("note: " + failure.message);
    }
    void progress(std::size_t done, std::size_t total) override { progress_.update(done, total); }

private:
    SweepNetcdf& file_;
    Progress& progress_;
};

const std::string netcdfSource = std::string(program) + " " + flowchamber::projectVersion;

// The whole sweep as one netCDF file, which takes its name when it is closed, also when the sweep
// is stopped (the points not computed keep the fill values).
int runNetcdfSweep(const Options& options, const RunConfig& config, const ConfigSweepOptions& sweep) {
    listenForStops();
    Progress progress(options.progress || isatty(STDERR_FILENO) != 0, isatty(STDERR_FILENO) != 0);
    try {
        OutputFile out(options.out);
        SweepNetcdf file(out.pathWritten(), sweepGridOf(config), netcdfSource);
        NetcdfSink sink(file, progress);
        try {
            const ConfigSweepSummary summary = runConfigSweep(config, sweep, sink);
            file.close();
            out.commit();
            return reportSummary(config, summary, out.name());
        } catch (const SweepCancelled&) {
            file.close();
            out.commit();
            progress.interrupt();
            say(stopWords() + "; " + out.name() + " holds every sweep point finished before (the others are NaN, "
                "their sweep_point below 0); run again for the rest");
            return stopStatus();
        }
    } catch (const NetcdfError& error) {
        progress.interrupt();
        say(std::string(error.what()) + "; free some space or choose another --out");
        return exitIo;
    } catch (const OutputFileError& error) {
        progress.interrupt();
        say(std::string(error.what()) + "; choose another --out");
        return exitIo;
    } catch (const IntegratorSetupFailure& error) {
        progress.interrupt();
        say(std::string(error.what()) + "; close other programs to free memory and run again");
        return exitIo;
    }
}

// The merge into one netCDF file: the shares read twice, first for the grid of their sweep points
// (the merge has no config), then for the values.
void mergeToNetcdf(const Options& options, const MergeOptions& merging, OutputFile& out) {
    std::vector<std::array<double, runParameterCount>> parameters;
    std::vector<double> times, positions;
    const std::string header = sweepCsvHeader();
    mergeShares(
        options.merge,
        [&](const std::string& piece) {
            if (interrupted.load()) throw SweepCancelled();
            if (piece == header) return;
            const std::vector<SweepRow> rows = sweepRowsOf(piece);
            if (rows.empty()) return;
            parameters.push_back(rows.front().parameters);
            if (times.empty())
                for (const SweepRow& row : rows) {
                    if (times.empty() || row.time != times.back()) times.push_back(row.time);
                    if (times.size() == 1) positions.push_back(row.xStar);
                }
        },
        merging);
    SweepNetcdf file(out.pathWritten(), sweepGridFromPoints(parameters, times, positions), netcdfSource);
    mergeShares(
        options.merge,
        [&](const std::string& piece) {
            if (interrupted.load()) throw SweepCancelled();
            if (piece == header) return;
            file.add(sweepRowsOf(piece));
        },
        merging);
    file.close();
}

int runMerge(const Options& options) {
    if (options.format == "netcdf" && options.out.empty()) {
        say("--format netcdf needs --out FILE.nc (a netCDF file cannot go to the standard output)");
        return exitUsage;
    }
    if (overwritesInput(options.out, options.merge)) {
        say("--out " + options.out + " is one of the shares to merge; choose another --out");
        return exitUsage;
    }
    // A merge stopped by a signal leaves no temporary file and an earlier merged CSV as it was.
    listenForStops();
    try {
        // The merged CSV takes its name only when it is whole: a merge stopped by a damaged share
        // leaves an earlier file of that name as it was.
        OutputFile out(options.out);
        BlockWriter blocks(out);
        MergeOptions merging;
        merging.mixedFastMathPaths = options.mixedFastMath;
        if (options.format == "netcdf") {
            mergeToNetcdf(options, merging, out);
            if (interrupted.load()) throw SweepCancelled();
            out.commit();
            return 0;
        }
        mergeShares(
            options.merge,
            [&](const std::string& piece) {
                if (interrupted.load()) throw SweepCancelled();
                blocks.add(piece);
            },
            merging);
        if (interrupted.load()) throw SweepCancelled();
        blocks.flush();
        out.commit();
    } catch (const SweepCancelled&) {
        const int signal = stoppedBy.load();
        say(std::string(signal == SIGTERM ? "stopped by SIGTERM" : signal == SIGHUP ? "stopped by SIGHUP" : "stopped by Ctrl+C") +
            "; nothing was merged" + (options.out.empty() ? std::string() : " (" + options.out + " is left as it was)"));
        return signal == SIGTERM ? exitTerminated : signal == SIGHUP ? exitHungUp : exitInterrupted;
    } catch (const MergeError& error) {
        say(std::string(error.what()));
        return exitIo;
    } catch (const OutputFileError& error) {
        say(std::string(error.what()) + "; free some space or choose another --out");
        return exitIo;
    } catch (const NetcdfError& error) {
        say(std::string(error.what()) + "; free some space or choose another --out");
        return exitIo;
    }
    return 0;
}

int runSweepTool(const Options& options) {
    RunConfig config;
    try {
        config = readRunConfigFile(options.config);
    } catch (const ConfigError& error) {
        say(std::string(error.what()));
        return error.line == 0 && error.key.empty() && std::string(error.what()).find("cannot be read") != std::string::npos
                   ? exitIo
                   : exitUsage;
    }
    // The CSV's shear stress column then holds the stress the pump's rate makes in this chamber.
    if (config.flowRate) {
        std::ostringstream line;
        line << "note: [flow] flow_rate_ml_per_min = " << *config.flowRate << " makes a wall shear stress of "
             << config.baseValue(RunParameter::shearStress) << " dyn/cm^2 in this chamber (the shear_stress_dyn_per_cm2 column)";
        say(line.str());
    }
    Engine engine = Engine::exact;
    if (!options.engine.empty()) {
        engine = *stringToEngine(options.engine); // CLI11 has checked the name
    } else if (config.engine) {
        engine = *config.engine;
    }

    const bool fast = options.fastMath || config.arithmetic == Arithmetic::fast;
    if (fast && engine == Engine::ida) {
        say(std::string(options.fastMath ? "--fast-math" : "[run] arithmetic = \"fast\"") +
            " applies to the exact engine only; drop it or use --engine exact");
        return exitUsage;
    }

    ConfigSweepOptions sweep;
    sweep.engine = engine;
    sweep.arithmetic = fast ? Arithmetic::fast : Arithmetic::exact;
    sweep.threads = options.threads;
    sweep.cancel = &interrupted;
    std::optional<std::size_t> tasks;
    if (options.tasks) {
        tasks = shareNumber("--tasks", *options.tasks, 1, mostShares);
        if (!tasks) return exitUsage;
        sweep.shares = *tasks;
        std::optional<std::size_t> task;
        if (options.task) {
            task = shareNumber("--task", *options.task, 0, mostShares - 1);
            if (!task) return exitUsage;
        } else {
            const char* slurm = std::getenv("SLURM_ARRAY_TASK_ID");
            if (slurm == nullptr) {
                say("--tasks " + std::to_string(*tasks) + " needs --task K (or $SLURM_ARRAY_TASK_ID); give the share to compute");
                return exitUsage;
            }
            task = shareNumber("$SLURM_ARRAY_TASK_ID", slurm, 0, mostShares - 1);
            if (!task) return exitUsage;
        }
        if (*task >= *tasks) {
            say("share " + std::to_string(*task) + " of " + std::to_string(*tasks) + " does not exist; give --task from 0 to " +
                std::to_string(*tasks - 1) + " (with Slurm: --array=0-" + std::to_string(*tasks - 1) + ")");
            return exitUsage;
        }
        sweep.share = *task;
    } else if (options.task) {
        say("--task needs --tasks M, the number of shares");
        return exitUsage;
    }

    if (options.resume && options.out.empty()) {
        say("--resume needs --out FILE, the CSV of the stopped run to go on with");
        return exitUsage;
    }
    if (overwritesInput(options.out, {options.config})) {
        say("--out " + options.out + " is the run config itself; choose another --out");
        return exitUsage;
    }
    if (overwritesInput(options.out, {config.dataFile})) {
        say("--out " + options.out + " is the DATA.TXT that the run config's data_file names; choose another --out");
        return exitUsage;
    }
    if (options.format == "netcdf") {
        if (tasks || options.resume || options.out.empty()) {
            say(std::string(tasks ? "--format netcdf writes a whole sweep: compute the shares as CSV and give --format netcdf to --merge"
                            : options.resume ? "--resume goes on with a CSV; a netCDF sweep is written whole, or run again"
                                             : "--format netcdf needs --out FILE.nc (a netCDF file cannot go to the standard output)"));
            return exitUsage;
        }
        return runNetcdfSweep(options, config, sweep);
    }
    // Before the temporary file exists, so that no signal can leave it behind.
    listenForStops();
    std::optional<OutputFile> out;
    try {
        out.emplace(options.out);
        out->write((tasks ? shareLine(sweep.share, sweep.shares, configFingerprint(config, engine, sweep.arithmetic),
                                               sweepPointCount(config))
                                   : std::string()) +
                   sweepCsvHeader());
    } catch (const OutputFileError& error) {
        say(std::string(error.what()) + "; choose another --out");
        return exitIo;
    }
    const std::string outName = out->name();

    Progress progress(options.progress || isatty(STDERR_FILENO) != 0, isatty(STDERR_FILENO) != 0);
    BlockWriter blocks(*out);
    CsvSink sink(blocks, outName, progress);
    KeptPoints kept;
    if (options.resume && std::filesystem::exists(options.out)) {
        try {
            kept = keepWholePoints(options.out, resumePlan(options, config, sweep, tasks.has_value()),
                                   [&](const std::string& piece) { blocks.add(piece); });
        } catch (const ResumeError& error) {
            out->abandon();
            say(std::string(error.what()));
            return exitIo;
        } catch (const OutputFileError& error) {
            say(std::string(error.what()) + "; free some space or choose another --out, and run again");
            return exitIo;
        }
        if (kept.points > 0) {
            sweep.done = kept.points - 1;
            sink.expectFirst(std::move(kept.lastPoint));
            const std::size_t all = sweep.shares > 0 && sweepPointCount(config) > sweep.share
                                        ? (sweepPointCount(config) - sweep.share + sweep.shares - 1) / sweep.shares
                                        : 0;
            sink.sayWhenChecked("resuming " + outName + ": " + std::to_string(kept.points) + " of " + std::to_string(all) +
                                " sweep points kept (the last of them computed again matches the file)");
        }
    }
    // Once a resumed run has read it.
    ReplacedFileDrop replaced(out->replacedOnCommit() ? options.out : std::string());
    // Every way the sweep ends, except a failed write, puts the whole sweep points written under
    // the name of the CSV: also Ctrl+C and SIGTERM, so that a run stopped by hand or by a batch
    // system's time limit keeps what it computed. The
    // rename cannot fail for want of space; if it fails, the line says why.
    const auto keepRows = [&]() -> bool {
        try {
            blocks.flush();
        } catch (const OutputFileError& error) {
            progress.interrupt();
            say(std::string(error.what()) + "; free some space or choose another --out, and run again");
            return false;
        }
        try {
            replaced.finish();
            out->commit();
            return true;
        } catch (const OutputFileError& error) {
            progress.interrupt();
            say(std::string(error.what()) + "; choose another --out");
            return false;
        }
    };
    try {
        ConfigSweepSummary summary = runConfigSweep(config, sweep, sink);
        summary.points += sweep.done;
        summary.failed += kept.failed;
        summary.notConverged += kept.notConverged;
        if (!keepRows()) return exitIo;
        return reportSummary(config, summary, outName);
    } catch (const SweepCancelled&) {
        if (!keepRows()) return exitIo;
        progress.interrupt();
        const int signal = stoppedBy.load();
        say(std::string(signal == SIGTERM ? "stopped by SIGTERM" : signal == SIGHUP ? "stopped by SIGHUP" : "stopped by Ctrl+C") +
            "; " + outName + " holds the rows of every sweep point finished before; " +
            // Run again as it was, a file starts over from the first point: --resume keeps its rows.
            (options.out.empty() ? std::string("run again for the rest")
                                 : "run the same command with --resume for the rest"));
        return signal == SIGTERM ? exitTerminated : signal == SIGHUP ? exitHungUp : exitInterrupted;
    } catch (const ResumeError& error) {
        out->abandon();
        progress.interrupt();
        say(std::string(error.what()));
        return exitIo;
    } catch (const IntegratorSetupFailure& error) {
        if (!keepRows()) return exitIo;
        progress.interrupt();
        say(std::string(error.what()) + "; close other programs to free memory and run again");
        return exitIo;
    } catch (const OutputFileError& error) {
        progress.interrupt();
        say(std::string(error.what()) + "; free some space or choose another --out, and run again");
        return exitIo;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Memory the sweep's threads free stays with the process for the next sweep points, instead of
    // going back to the system and coming back as page faults: each time a thread's heap shrinks,
    // every other CPU that runs the sweep is interrupted to drop the mappings. On four threads the
    // default's sweep of 400 points over an hour spent 5% of its time so (32 500 page faults and
    // 1500 shrinks of the heaps against 5 600 and 4). What is kept is never more than the run's
    // peak: a window of sweep points.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Setting the threshold above fixes the one below, which would otherwise rise by itself: blocks
    // up to 32 MiB (a fine grid's operators) come from the heaps, and are reused.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Past a file size limit (ulimit -f, a batch system's quota) a write then fails with EFBIG,
    // which the program reports in one line, instead of ending it without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{std::string(program) + " - sweeps of the flow chamber adhesion model from a TOML run config" + helpText};
    app.name(program);
    Options options;
    app.add_option("config", options.config, "the run config (TOML)");
    app.add_option("--out", options.out, "the CSV to write (default: the standard output)");
    app.add_option("--threads", options.threads, "threads to compute on (default: one per CPU the process may use)")->check(CLI::Range(1u, 4096u));
    app.add_option("--engine", options.engine, "integrator of the time steps: exact (default) or ida, as the dialogue program")
        ->check(CLI::IsMember({std::string(engineNames[0].name), std::string(engineNames[1].name)}));
    app.add_flag("--fast-math", options.fastMath,
                 "exact engine: reciprocals and fused multiply-adds, within 1e-12 of the exact numbers "
                 "(as [run] arithmetic = \"fast\")");
    app.add_option("--task", options.task, "the share to compute, 0 ... M-1 (default: $SLURM_ARRAY_TASK_ID)");
    app.add_option("--tasks", options.tasks, "the number of shares M the sweep is split into (1 to 1000000)");
    app.add_flag("--resume", options.resume,
                 "keep the whole sweep points that a stopped run of the same config (and share) left in --out, "
                 "and compute the rest");
    app.add_flag("--progress", options.progress, "show progress on stderr also when it is not a terminal");
    app.add_option("--merge", options.merge, "put the CSV files of the shares together (with --out or to stdout)")
        ->expected(1, -1);
    app.add_option("--format", options.format,
                   "csv (default) or netcdf: one netCDF-4 file, compressed, a dimension per swept key, time_s and x_star "
                   "(with --out; for a whole sweep or --merge)")
        ->check(CLI::IsMember({"csv", "netcdf"}));
    app.add_flag("--mixed-fast-math", options.mixedFastMath,
                 "--merge: put together --fast-math shares computed on processors of different vector paths, "
                 "whose last digits differ");
    app.set_version_flag("--version", std::string(program) + " " + flowchamber::projectVersion + " (SUNDIALS " +
                                          flowchamber::sundialsVersion + ")");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << app.version() << "\n";
        return 0;
    } catch (const CLI::ParseError& error) {
        std::string message = error.what();
        for (char& c : message)
            if (c == '\n') c = ' ';
        say(message + "; see " + program + " --help");
        return exitUsage;
    }
    if (!options.merge.empty()) {
        // --merge needs one share at least, so an option written right after it (--merge --out
        // all.csv share*.csv) is taken for a share.
        for (const std::string& share : options.merge)
            if (share.size() > 1 && share.front() == '-') {
                say("--merge took " + share + " for a share: give the shares' CSV files right after --merge, e.g. " +
                    std::string(program) + " --merge share*.csv --out all.csv");
                return exitUsage;
            }
        if (!options.config.empty()) {
            say("--merge takes the shares' CSV files, not a config; see " + std::string(program) + " --help");
            return exitUsage;
        }
        return runMerge(options);
    }
    if (options.mixedFastMath) {
        say("--mixed-fast-math goes with --merge; see " + std::string(program) + " --help");
        return exitUsage;
    }
    if (options.config.empty()) {
        say("give a run config, e.g. " + std::string(program) + " examples/shear_sweep.toml --out sweep.csv; see --help");
        return exitUsage;
    }
    return runSweepTool(options);
}
