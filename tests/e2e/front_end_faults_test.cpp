// Faults from outside, end to end on the built sweep and fit tools: inputs that cannot be read,
// outputs that cannot be written (a missing or read-only folder, a full disk, a file size limit
// in the middle of a file), Ctrl+C in the middle of a sweep, of a share and of a fit, and inputs
// far larger than the examples. In every case the tool must end within its time limit, with one
// line and its status, and every output under its name must be whole: the earlier file, or the
// new one with whole sweep points, never half a row.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/testing/run_binary.hpp>

namespace flowchamber {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::readBytes;
using testing::writeBytes;

// Serves as group id as well as user id: setgid, chown and the st_gid check further down take the
// same number.
constexpr uid_t nobody = 65534;
// Exit status of the forked child when it is still root and cannot give that up. The tests read it
// as a reason to skip, so it has to differ from 125 (redirection, folder or limit could not be set
// up) and from 127 (execv failed).
constexpr int startedAsNobodyFailed = 126;
// Has to stay above chamberAndFlow and fitConfig, which are built from it at start-up: objects of
// one source file are initialised in the order of their definitions.
const fs::path examples = fs::path(FLOWCHAMBER_SOURCE_DIR) / "examples";

// getline drops the line end, so "a\nb\n" and "a\nb" both give two lines. A missing newline at the
// end cannot be seen in the result; wholeSweepPoints looks at the raw text for it.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What finish() learned about one run. The defaults are what a run killed at its time limit keeps,
// apart from `seconds`: look at `ended` first, because an exitStatus of -1 could also mean signal
// 1, SIGHUP.
struct Outcome {
    bool ended = false;
    int exitStatus = -1; // the exit code, or minus the signal that ended the tool
    // Counted from the call of finish(), not from the fork, so time spent in await() before it is
    // not included.
    double seconds = 0.0;
    long peakKilobytes = 0; // largest resident set
    std::string screen, errors;
};

// How a run is started. The cases fill it by position, as in Start{true} or Start{false, 20000,
// "redirected.csv"}, so a new field belongs at the end.
struct Start {
    bool unprivileged = false; // as nobody when the tests run as root, so that permissions hold
    // In bytes, for each file the tool writes. RLIM_INFINITY means that start() leaves the limit
    // of the test process alone.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    const char* screenFile = nullptr; // the standard output into this file of the folder (else screen.out)
};

// A folder for the runs of one case, reachable by nobody.
class Folder {
public:
    // The process id in the name keeps test processes that run side by side apart, and `name`
    // keeps apart the cases of one process.
    explicit Folder(const std::string& name)
        : root_(fs::temp_directory_path() / ("flowchamber-front-end-faults-" + std::to_string(::getpid()) + "-" + name)) {
        // An earlier process may have had the same id and died before its destructor ran; its
        // files would otherwise count as this run's.
        fs::remove_all(root_);
        fs::create_directories(root_);
        // Set explicitly because the umask takes write permission away from the folder as created,
        // and a tool running as nobody has to create files in it.
        fs::permissions(root_, fs::perms::all);
    }
    ~Folder() {
        // A case may have left a folder without write permission, and a user other than root
        // cannot delete anything inside such a folder. The iterator hands out a folder before it
        // descends into it, so the permissions are back by the time its entries are visited.
        for (const auto& entry : fs::recursive_directory_iterator(root_))
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root_);
    }
    fs::path operator/(const std::string& name) const { return root_ / name; }
    const fs::path& path() const { return root_; }

    // Puts a file in place for the tool. The chmod undoes what the umask took away, so that nobody
    // can read and write the file too; a case that wants it unreadable changes the permissions
    // afterwards.
    void write(const std::string& name, const std::string& text) const {
        writeBytes(root_ / name, text);
        ::chmod((root_ / name).c_str(), 0666);
    }
    std::string read(const std::string& name) const { return readBytes(root_ / name); }
    // Hidden files that a run left behind (its temporary files).
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        // rfind with position 0 can only match at the first character, which makes it a test for a
        // leading dot. The search goes through the subfolders too, so a temporary beside
        // out/r.fit.json is found as well.
        for (const auto& entry : fs::recursive_directory_iterator(root_))
            if (entry.path().filename().string().rfind('.', 0) == 0) names.push_back(entry.path().string());
        return names;
    }

    // Forks and runs arguments[0], which must be a path, since execv does not search PATH. The
    // caller has to pass the returned pid to finish(), which collects the ended process. Runs of
    // one folder share screen.out and errors.out, so starting a second run empties what the first
    // has written there.
    pid_t start(const std::vector<std::string>& arguments, const Start& how = {}) const {
        const std::string screen = (root_ / (how.screenFile ? how.screenFile : "screen.out")).string();
        const std::string errors = (root_ / "errors.out").string();
        for (const std::string& file : {screen, errors}) {
            // Emptied here, before the fork, and not only by the child: await() may read the file
            // before the child has opened it. In a loop over signals it would then find "(1 of 3
            // sweep points)" from the run before and send the signal too early. A file named by
            // screenFile is left to the child, which opens it without cutting it.
            if (!how.screenFile || file == errors) writeBytes(file, "");
            ::chmod(file.c_str(), 0666);
        }
        // execv wants pointers to char that are not const, ended by a null pointer. They point
        // into the strings of `arguments`, which outlive the fork, and execv does not change them.
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Built before the fork, like the two file names and argv: making a string may allocate
        // memory, which is not allowed in the child of a process with threads.
        const std::string folder = root_.string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only calls that are safe between fork and exec.
            const int out = ::open(screen.c_str(), O_WRONLY | O_CREAT | (how.screenFile ? 0 : O_TRUNC), 0666);
            // No O_CREAT is needed, as the parent has just written this file.
            const int err = ::open(errors.c_str(), O_WRONLY | O_TRUNC);
            // A tool that reads its standard input gets the end of file at once instead of waiting
            // for a terminal.
            const int in = ::open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
                ::chdir(folder.c_str()) != 0)
                ::_exit(125);
            // The limit survives execv and is inherited by whatever the tool starts, such as
            // gnuplot. A write beyond it raises SIGXFSZ, which ends a process by default; only a
            // tool that ignores or handles the signal sees the error "File too large" and can end
            // with status 1, as the cases expect.
            if (how.fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit{how.fileSizeLimit, how.fileSizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
            }
            // The user id goes last: once it is no longer root's, the process may not change its
            // groups any more. When the tests do not run as root there is nothing to give up,
            // since permissions already hold for that user.
            if (how.unprivileged && ::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                ::_exit(startedAsNobodyFailed);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // Waits for the end of the tool, at most `limit`; a tool still running then is killed.
    Outcome finish(pid_t pid, std::chrono::duration<double> limit, const char* screenFile = nullptr) const {
        // Returned with ended == false, and with no text in screen and errors, if the tool has to
        // be killed.
        Outcome outcome;
        const auto started = Clock::now();
        int status = 0;
        rusage usage{};
        // wait4 returns 0 as long as the tool runs, so it is asked again and again; a blocking
        // wait could not stop at the limit. It also reports the usage of this one process, whereas
        // getrusage for the children would give the largest peak of all of them and spoil
        // comparisons between two runs.
        while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
            // The limit counts from the call of finish(). After SIGKILL the blocking waitpid
            // returns soon, and without it the dead process would stay behind as a zombie.
            if (Clock::now() - started > limit) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
                return outcome;
            }
            // Also the resolution of `seconds`: the end of the tool is noticed up to about five
            // milliseconds late.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        outcome.ended = true;
        outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        // An exit with status 1 gives 1; a death by SIGKILL, signal 9, gives -9. A crash can
        // therefore not pass for an ordinary status.
        outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        // Linux gives ru_maxrss in kilobytes.
        outcome.peakKilobytes = usage.ru_maxrss;
        // Has to be the name that was given to start(), as run() sees to. With a screenFile there,
        // the output is not in screen.out.
        outcome.screen = read(screenFile ? screenFile : "screen.out");
        outcome.errors = read("errors.out");
        return outcome;
    }

    // For runs that need nothing done to them on the way. Tests that send signals call start(),
    // await() and finish() themselves.
    Outcome run(const std::vector<std::string>& arguments, std::chrono::duration<double> limit, const Start& how = {}) const {
        return finish(start(arguments, how), limit, how.screenFile);
    }

    // Waits until `file` of the folder holds `text`; false when the tool ends or `limit` passes first.
    bool await(pid_t pid, const std::string& file, const std::string& text, std::chrono::duration<double> limit) const {
        const auto started = Clock::now();
        while (Clock::now() - started < limit) {
            // The text is looked for before the process is, so a tool that wrote it and then ended
            // between two rounds still counts as having got that far.
            if (read(file).find(text) != std::string::npos) return true;
            siginfo_t info{};
            // WNOWAIT leaves an ended tool uncollected, so that finish() can still fetch its
            // status and usage. With WNOHANG the call also succeeds while the tool runs, and
            // si_pid is then still the 0 it was set to.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    fs::path root_;
};

// One line on stderr that starts with the tool's name and holds every word.
void expectOneLine(const Outcome& outcome, int status, const std::string& tool, const std::vector<std::string>& words) {
    // A failed ASSERT leaves only this helper, not the test that called it; the caller's next
    // checks still run.
    ASSERT_TRUE(outcome.ended) << "still running after " << outcome.seconds << " s";
    EXPECT_EQ(outcome.exitStatus, status) << outcome.errors;
    // A silent failure gives 0 lines here and fails just like a message of two lines.
    EXPECT_EQ(linesOf(outcome.errors).size(), 1u) << outcome.errors;
    EXPECT_EQ(outcome.errors.rfind(tool + ": ", 0), 0u) << outcome.errors;
    for (const std::string& word : words) EXPECT_NE(outcome.errors.find(word), std::string::npos) << word << " in " << outcome.errors;
}

// Rows of a sweep's CSV: header, then rows of 18 fields ending with the sweep point, every row whole.
// Returns the number of sweep points whose rows are all there (`rowsPerPoint` each).
std::size_t wholeSweepPoints(const std::string& text, std::size_t rowsPerPoint) {
    // A run stopped before its first whole sweep point may leave nothing at all, which counts as
    // zero points and not as a torn file.
    if (text.empty()) return 0;
    EXPECT_EQ(text.back(), '\n') << "a torn last row";
    std::vector<std::string> lines = linesOf(text);
    // The CSV of a share has one line more than that of a whole sweep, ahead of the header. With
    // it gone, both kinds are checked alike.
    if (!lines.empty() && lines.front().rfind("# flowchamber-sweep share", 0) == 0) lines.erase(lines.begin());
    // EXPECT and a return of its own, because the ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return 0;
    EXPECT_EQ(lines.front().rfind("theta_fr_per_m,", 0), 0u);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        std::size_t commas = 0;
        for (char c : lines[k]) commas += c == ',' ? 1 : 0;
        // Nineteen commas mean twenty fields. A row cut in the middle has fewer, and two rows run
        // together have more.
        EXPECT_EQ(commas, 19u) << "row " << k << ": " << lines[k];
    }
    // 201 lines with 20 rows a point are the header and 200 rows: remainder 0, ten points. With
    // 206 lines the remainder is 5 and the check fails, yet the function still returns 10, since
    // the division rounds down.
    EXPECT_EQ((lines.size() - 1) % rowsPerPoint, 0u) << "whole sweep points of " << rowsPerPoint << " rows";
    return (lines.size() - 1) / rowsPerPoint;
}

// The common start of the sweep configs. It ends inside [rates], so what is appended first still
// belongs to that table: smallSweep adds theta_ra_per_m there before it opens [run]. data_file
// stands ahead of the first table header because it is a top-level key, and its full path makes it
// independent of the folder the tool runs in.
const std::string chamberAndFlow = "data_file = \"" + (examples / "DATA.TXT").string() + R"("
[flow]
shear_stress_dyn_per_cm2 = 2.0
rolling_velocity_um_per_s = 5.0
inlet_concentration_million_per_ml = 1.0
[rates]
theta_cc = 0.002
theta_ar_per_s = 0.001
theta_rf_per_m = 50
)";

// 40 sweep points of 20 rows, about a second of computing.
const std::string smallSweep = chamberAndFlow + R"(theta_ra_per_m = 500
[run]
grid_points = 11
total_time_s = 300
times_s = [60, 120, 180, 240, 300]
positions = [0.2, 0.4, 0.6, 0.8]
coupling_steps = 1
[sweep]
theta_fr_per_m = { first = 1, step = 1, count = 40 }
)";
// Both follow from the text above and must change with it: 5 times x 4 positions are 20 rows, and
// `count` gives the 40 points.
constexpr std::size_t smallSweepPoints = 40, smallSweepRows = 20;

// Sweep points of 30000 s of flow with IDA: seconds of computing each, 100 rows a point.
std::string longSweep(int points) {
    // Sets neither times_s nor positions; the tests that use it count on 100 rows a point. With
    // 300 points theta_fr_per_m runs from 5 to 5 + 299 x 0.1 = 34.9.
    return chamberAndFlow + "theta_ra_per_m = 100\ntransmigration_time_s = 600\n[run]\ngrid_points = 11\ntotal_time_s = 30000\n"
                            "coupling_steps = 1\nengine = \"ida\"\n[sweep]\ntheta_fr_per_m = { first = 5, step = 0.1, count = " +
           std::to_string(points) + " }\n";
}

const std::string sweepTool = FLOWCHAMBER_SWEEP_BINARY;
const std::string fitTool = FLOWCHAMBER_FIT_BINARY;

// ---- flowchamber-sweep: inputs and outputs that fail ----

struct SweepFault {
    // Names the test and its folder, so it may hold only letters, digits and underscores and has
    // to be unique, as GoogleTest demands of parameter names.
    const char* name;
    // Runs after run.toml and the earlier out.csv have been written, so it can lock, replace or
    // remove them.
    std::function<void(const Folder&)> arrange;
    std::vector<std::string> arguments; // after the tool
    Start start;
    std::vector<std::string> words;     // of the one line
    // "earlier" looks at out.csv even where the run writes to another name. "whole" reads the file
    // named by start.screenFile, which must then be set.
    const char* csv;                    // the CSV under its name afterwards: "earlier" (as it was), "none",
                                        // or "whole" (whole sweep points)
};

// GoogleTest finds this by the type of the argument and prints the case by its name; without it
// the bytes of the struct would appear in the test's output.
void PrintTo(const SweepFault& fault, std::ostream* os) { *os << fault.name; }

class SweepToolFault : public ::testing::TestWithParam<SweepFault> {};

// Deliberately no sweep CSV: it has no header, so it cannot be mistaken for rows that a run wrote,
// and wholeSweepPoints fails on it.
const std::string earlierCsv = "an earlier CSV that a failed run must leave as it is\n";

// Each case starts from a sweep that would succeed, with an earlier result in place, and `arrange`
// then breaks one thing. The status, the line and the file can thus be put down to that one fault.
TEST_P(SweepToolFault, StopsWithOneLineAndStatus1LeavingNoTornFile) {
    const SweepFault& fault = GetParam();
    Folder folder(fault.name);
    folder.write("run.toml", smallSweep);
    folder.write("out.csv", earlierCsv);
    fault.arrange(folder);
    std::vector<std::string> arguments{sweepTool};
    arguments.insert(arguments.end(), fault.arguments.begin(), fault.arguments.end());
    const Outcome outcome = folder.run(arguments, std::chrono::seconds(30), fault.start);
    // Comes before any other check, because a child that could not become nobody never ran the
    // tool and left no message.
    if (outcome.exitStatus == startedAsNobodyFailed) {
        GTEST_SKIP() << "the tests run as root and cannot become nobody here";
    }
    expectOneLine(outcome, 1, "flowchamber-sweep", fault.words);
    // (A link to /dev/full is not read: reading it never ends.)
    if (std::string(fault.csv) == "earlier") {
        EXPECT_EQ(folder.read("out.csv"), earlierCsv);
    }
    if (std::string(fault.csv) == "whole") {
        // The limit has to strike in the middle of the rows to test anything. At about 190 bytes a
        // row, 20000 bytes hold some 105 rows, so around five whole points of the 40 are kept.
        const std::size_t points = wholeSweepPoints(folder.read(fault.start.screenFile), smallSweepRows);
        EXPECT_LT(points, smallSweepPoints) << "the limit was meant to cut the run short";
    }
    // Holds for every case: a run that fails has to remove its own temporary file too.
    EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
}

// 0555 lets everyone list and enter the folder but create nothing in it. The destructor of Folder
// gives the owner write permission back before it deletes.
void makeReadOnly(const Folder& f, const std::string& name) {
    fs::create_directory(f / name);
    fs::permissions(f / name, static_cast<fs::perms>(0555), fs::perm_options::replace);
}

// The function at the end turns `name` into the last part of the test's name, so one case can be
// run by a filter such as *config_unreadable. Cases with Start{true} depend on permissions, which
// do not bind root.
INSTANTIATE_TEST_SUITE_P(
    Faults, SweepToolFault,
    ::testing::Values(
        SweepFault{"config_unreadable", [](const Folder& f) { fs::permissions(f / "run.toml", fs::perms::none); },
                   {"run.toml", "--out", "out.csv"}, Start{true}, {"run.toml", "cannot be read"}, "earlier"},
        SweepFault{"config_is_a_folder", [](const Folder& f) { fs::create_directory(f / "folder.toml"); },
                   {"folder.toml", "--out", "out.csv"}, {}, {"folder.toml", "is a folder"}, "earlier"},
        SweepFault{"config_never_ends", [](const Folder&) {}, {"/dev/zero", "--out", "out.csv"}, {},
                   {"/dev/zero", "larger than 16 MiB"}, "earlier"},
        SweepFault{"out_into_missing_folder", [](const Folder&) {}, {"run.toml", "--out", "gone/out.csv"}, {},
                   {"gone/out.csv", "No such file or directory"}, "earlier"},
        // Root ignores the permission, so the tool runs as nobody.
        SweepFault{"out_into_read_only_folder", [](const Folder& f) { makeReadOnly(f, "locked"); },
                   {"run.toml", "--out", "locked/out.csv"}, Start{true}, {"locked/out.csv", "Permission denied"}, "earlier"},
        SweepFault{"out_is_a_folder", [](const Folder& f) { fs::create_directory(f / "folder.csv"); },
                   {"run.toml", "--out", "folder.csv"}, {}, {"folder.csv", "is a folder"}, "earlier"},
        SweepFault{"out_full_device", [](const Folder&) {}, {"run.toml", "--out", "/dev/full"}, {},
                   {"/dev/full", "No space left on device"}, "earlier"},
        SweepFault{"out_link_to_full_device", [](const Folder& f) {
                       // The earlier file has to go first, since create_symlink fails on a name
                       // that exists.
                       fs::remove(f / "out.csv");
                       fs::create_symlink("/dev/full", f / "out.csv");
                   },
                   {"run.toml", "--out", "out.csv"}, {}, {"out.csv", "No space left on device"}, "none"},
        // The disk fills up in the middle of the CSV: the earlier CSV stays as it was.
        SweepFault{"out_size_limit_mid_file", [](const Folder&) {}, {"run.toml", "--out", "out.csv"},
                   Start{false, 20000}, {"out.csv", "File too large", "left as it was"}, "earlier"},
        // The standard output redirected into a file cannot be renamed: it is cut back to whole points.
        SweepFault{"stdout_size_limit_mid_file", [](const Folder&) {}, {"run.toml"},
                   Start{false, 20000, "redirected.csv"}, {"the standard output", "File too large"}, "whole"},
        SweepFault{"merge_onto_full_device", [](const Folder& f) {
                       // --tasks 1 --task 0 makes one share that is the whole sweep. The merge
                       // then has nothing to object to in its input and gets as far as the output
                       // that fails. The command changes into the folder because the names in it
                       // are relative.
                       const std::string tool = sweepTool;
                       std::system(("cd '" + f.path().string() + "' && '" + tool + "' run.toml --tasks 1 --task 0 --out share.csv").c_str());
                   },
                   {"--merge", "share.csv", "--out", "/dev/full"}, {}, {"/dev/full", "No space left on device"}, "earlier"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- flowchamber-sweep: Ctrl+C and a share run again ----

TEST(SweepToolInterrupt, AShareStoppedByCtrlCOrSigtermKeepsWholePointsAndRunAgainGivesTheSameRows) {
    Folder folder("share_interrupted");
    // 300 points in 100 shares are 3 points for the share, the "3" in the progress line awaited
    // below.
    folder.write("run.toml", longSweep(300));
    // --progress is needed by the test itself: await() finds out from those lines on stderr when
    // the first point is done.
    const auto shareArguments = [&](const char* threads, const char* out) {
        return std::vector<std::string>{sweepTool, "run.toml", "--tasks", "100", "--task", "1", "--threads", threads,
                                        "--progress", "--out", out};
    };
    // Ctrl+C at a terminal; SIGTERM from kill or from a batch system at its time limit.
    struct Stop {
        int signal;
        // By the shell's convention 128 plus the signal: SIGINT is 2 and gives 130, SIGTERM is 15
        // and gives 143. A tool killed by the signal itself would show up as -2 or -15.
        int status;
        const char* said;
    };
    std::vector<std::string> kept;
    for (const Stop& stop : {Stop{SIGINT, 130, "stopped by Ctrl+C; share1.csv holds the rows"},
                             Stop{SIGTERM, 143, "stopped by SIGTERM; share1.csv holds the rows"}}) {
        SCOPED_TRACE(stop.said);
        // Unlike a run that fails, a stopped share does replace the earlier file, with the points
        // it has finished. If the old text were still there, the check of the header in
        // wholeSweepPoints would fail.
        folder.write("share1.csv", earlierCsv);
        const pid_t pid = folder.start(shareArguments("2", "share1.csv"));
        // The first sweep point of the share is done, with more to come.
        const bool started = folder.await(pid, "errors.out", "(1 of 3 sweep points)", std::chrono::seconds(60));
        const auto sent = Clock::now();
        ::kill(pid, stop.signal);
        // Comes before the assertions on purpose: a failed ASSERT leaves the test, and the tool
        // would go on computing with nobody to collect it.
        const Outcome stopped = folder.finish(pid, std::chrono::seconds(5));
        ASSERT_TRUE(started) << folder.read("errors.out");
        ASSERT_TRUE(stopped.ended);
        // Stricter than the five seconds given to finish(), which only keep the test from hanging.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 1.5);
        EXPECT_EQ(stopped.exitStatus, stop.status) << stopped.errors;
        // The progress lines are on stderr as well, so only the last line is looked at and
        // expectOneLine cannot be used here.
        EXPECT_NE(linesOf(stopped.errors).back().find(stop.said), std::string::npos) << stopped.errors;
        // The same command again would start over: the line names the option that goes on.
        EXPECT_NE(linesOf(stopped.errors).back().find("run the same command with --resume for the rest"),
                  std::string::npos)
            << stopped.errors;
        kept.push_back(folder.read("share1.csv"));
        const std::size_t keptPoints = wholeSweepPoints(kept.back(), 100);
        // At least the point whose progress line was seen must be kept. All three would mean that
        // the share had finished and the signal interrupted nothing.
        EXPECT_GE(keptPoints, 1u);
        EXPECT_LT(keptPoints, 3u);
        EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
    }

    // Run again, on one thread this time, and once more to a second name as the reference: the
    // rows of the stopped runs are the first rows of both, and the two agree byte for byte.
    const Outcome again = folder.run(shareArguments("1", "share1.csv"), std::chrono::seconds(120));
    // Two threads here against one above, so the comparison also shows that the order and the
    // digits of the rows do not depend on the number of threads.
    const Outcome reference = folder.run(shareArguments("2", "reference.csv"), std::chrono::seconds(120));
    ASSERT_EQ(again.exitStatus, 0) << again.errors;
    ASSERT_EQ(reference.exitStatus, 0) << reference.errors;
    const std::string whole = folder.read("share1.csv");
    EXPECT_EQ(whole, folder.read("reference.csv"));
    EXPECT_EQ(wholeSweepPoints(whole, 100), 3u);
    for (const std::string& rows : kept)
        EXPECT_EQ(whole.compare(0, rows.size(), rows), 0) << "the rows kept when stopped are those of the whole run";
}

TEST(SweepToolMerge, RefusesAnInterruptedShareAndSharesOfAnotherEngineNamingThem) {
    Folder folder("merge_refusals");
    folder.write("run.toml", smallSweep);
    for (const char* task : {"0", "1"})
        ASSERT_EQ(folder.run({sweepTool, "run.toml", "--tasks", "2", "--task", task, "--out", std::string("s") + task + ".csv"},
                             std::chrono::seconds(30))
                      .exitStatus,
                  0);
    // Same config and same share number as s1.csv, but computed by another engine, so only what
    // the share says about its engine sets it apart.
    ASSERT_EQ(folder.run({sweepTool, "run.toml", "--engine", "ida", "--tasks", "2", "--task", "1", "--out", "ida1.csv"},
                         std::chrono::seconds(60))
                  .exitStatus,
              0);
    // A share cut after its first ten sweep points, as a stopped run leaves it.
    const std::vector<std::string> lines = linesOf(folder.read("s1.csv"));
    std::string cut;
    // The share line, the header and 10 x 20 rows are 202 lines, all of them whole. Nothing in the
    // text looks damaged; only the sweep points that should follow are absent.
    for (std::size_t k = 0; k < 2 + 10 * smallSweepRows; ++k) cut += lines[k] + "\n";
    folder.write("cut1.csv", cut);
    folder.write("merged.csv", earlierCsv);

    struct Case {
        std::vector<std::string> shares;
        std::vector<std::string> words;
    };
    for (const Case& c : {Case{{"s0.csv", "cut1.csv"}, {"cut1.csv line 203", "sweep point 21", "compute share 1 again"}},
                          Case{{"s0.csv", "ida1.csv"}, {"ida1.csv is share 1 of 2 of config", "same config, engine"}},
                          Case{{"s1.csv"}, {"share 0 of 2 is missing"}},
                          Case{{"s0.csv", "s0.csv"}, {"share 1 of 2 is missing and share 0 is given twice"}}}) {
        SCOPED_TRACE(c.shares.back());
        std::vector<std::string> arguments{sweepTool, "--merge"};
        arguments.insert(arguments.end(), c.shares.begin(), c.shares.end());
        arguments.insert(arguments.end(), {"--out", "merged.csv"});
        // Status 1, as for files that fail; a wrong command line gives 2 in the test below.
        expectOneLine(folder.run(arguments, std::chrono::seconds(30)), 1, "flowchamber-sweep", c.words);
        EXPECT_EQ(folder.read("merged.csv"), earlierCsv) << "an earlier merged CSV stays as it was";
        EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
    }
}

// An option written right after --merge is not taken for a share (which then "cannot be
// opened"): the line says what was taken and where the shares go.
TEST(SweepToolMerge, AnOptionRightAfterMergeIsNotTakenForAShare) {
    Folder folder("merge_option");
    folder.write("merged.csv", earlierCsv);
    // The share files named here do not exist in the folder, so the option has to be noticed
    // before any share is opened. Otherwise the message would be about a missing file.
    const struct {
        std::vector<std::string> arguments;
        std::string taken;
    } cases[] = {
        {{"--merge", "--out", "merged.csv"}, "--out"},
        {{"--merge", "--threads", "2", "s0.csv", "s1.csv"}, "--threads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        std::vector<std::string> arguments{sweepTool};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The whole sentence is one expected piece, so a change of wording in the tool has to be
        // made here as well.
        expectOneLine(folder.run(arguments, std::chrono::seconds(10)), 2, "flowchamber-sweep",
                      {"--merge took " + c.taken + " for a share: give the shares' CSV files right after --merge, e.g. "
                       "flowchamber-sweep --merge share*.csv --out all.csv"});
        EXPECT_EQ(folder.read("merged.csv"), earlierCsv);
    }
}

// ---- flowchamber-sweep: a large sweep keeps its memory flat ----

// 20 rows a point: 2 times, 10 positions.
constexpr std::size_t manyPointRows = 20;
// Both keys get `perKey` values and the sweep takes each pair, so the number of points is the
// square: 100 values a key are 10000 points. theta_ra_per_m is swept and therefore not set under
// [rates].
std::string manyPointSweep(int perKey) {
    return chamberAndFlow + "[run]\ngrid_points = 11\ntotal_time_s = 60\ntimes_s = [30, 60]\ncoupling_steps = 1\n"
                            "[sweep]\ntheta_ra_per_m = { first = 100, step = 10, count = " + std::to_string(perKey) +
           " }\ntheta_fr_per_m = { first = 1, step = 1, count = " + std::to_string(perKey) + " }\n";
}

TEST(SweepToolSize, TenThousandSweepPointsStreamTheirRowsInFlatMemory) {
    Folder folder("many_points");
    [[maybe_unused]] long peak[2] = {0, 0}; // read only where the memory figure means something
    // 100 points, then 10000. The small run measures what the program needs in any case, its code,
    // libraries and threads, and the difference of the two peaks leaves only what grows with the
    // sweep.
    int perKey[2] = {10, 100};
    for (int k = 0; k < 2; ++k) {
        folder.write("run.toml", manyPointSweep(perKey[k]));
        const Outcome outcome = folder.run({sweepTool, "run.toml", "--threads", "2", "--out", "out.csv"}, std::chrono::seconds(120));
        ASSERT_TRUE(outcome.ended);
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
        const std::size_t points = static_cast<std::size_t>(perKey[k] * perKey[k]);
        EXPECT_EQ(wholeSweepPoints(folder.read("out.csv"), manyPointRows), points);
        // Kept as text, the rows of the large run would add about 38 MB and go far beyond the 8 MB
        // allowed below.
        peak[k] = outcome.peakKilobytes;
        std::printf("%zu sweep points: peak resident set %ld kB, %.2f s\n", points, outcome.peakKilobytes, outcome.seconds);
    }
    // Streamed rows: the 2 * 10^5 rows of 10^4 points (38 MB of CSV) are not kept, so a hundred
    // times the sweep points hold no more than a few MB more. Under AddressSanitizer freed memory
    // is held back in quarantine, and the figure says nothing about the program.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(peak[1] - peak[0], 8 * 1024) << peak[0] << " kB for 100 points, " << peak[1] << " kB for 10000";
#endif
}

// ---- flowchamber-fit ----

const std::string fitConfig = "data_file = \"" + (examples / "DATA.TXT").string() + R"("
[flow]
shear_stress_dyn_per_cm2 = 2.0
rolling_velocity_um_per_s = 5.0
inlet_concentration_million_per_ml = 1.0
[rates]
theta_fr_per_m = 5.0
theta_ra_per_m = 300.0
theta_cc = 0.002
theta_ar_per_s = 0.003
theta_rf_per_m = 20.0
transmigration_time_s = 600
[run]
grid_points = 11
total_time_s = 600
coupling_steps = 1
[fit]
free = ["theta_fr_per_m", "theta_ra_per_m", "theta_ar_per_s"]
bounds = { theta_fr_per_m = [0.1, 500], theta_ra_per_m = [1, 10000], theta_ar_per_s = [1e-5, 1] }
)";

// Neither JSON, CSV nor SVG, so whatever a fit writes differs from it.
const std::string earlierFit = "an earlier result that a failed fit must leave as it is\n";

// Like SweepFault, but without a field for the state of the files afterwards: the earlier results
// have to survive in every case.
struct FitFault {
    const char* name;
    std::function<void(const Folder&)> arrange;
    std::vector<std::string> arguments; // after the config and the measurements
    Start start;
    std::vector<std::string> words;
};

void PrintTo(const FitFault& fault, std::ostream* os) { *os << fault.name; }

class FitToolFault : public ::testing::TestWithParam<FitFault> {};

TEST_P(FitToolFault, StopsWithOneLineAndStatus1LeavingTheEarlierResults) {
    const FitFault& fault = GetParam();
    Folder folder(fault.name);
    folder.write("fit.toml", fitConfig);
    folder.write("m.csv", readBytes(examples / "fit/chamber-measurements.csv"));
    // A subfolder, so that a case can lock the place of the results while the config and the
    // measurements beside it stay readable. It is open to all at first because the tool may run as
    // nobody.
    fs::create_directory(folder / "out");
    fs::permissions(folder / "out", fs::perms::all);
    for (const char* file : {"out/r.fit.json", "out/r.fit.csv", "out/r.fit.svg"}) folder.write(file, earlierFit);
    fault.arrange(folder);
    // Two starts keep the fit short. Several cases fail only when the results are written, so the
    // fit has to run to its end first.
    std::vector<std::string> arguments{fitTool, "fit.toml", "m.csv", "--starts", "2"};
    arguments.insert(arguments.end(), fault.arguments.begin(), fault.arguments.end());
    const Outcome outcome = folder.run(arguments, std::chrono::seconds(60), fault.start);
    if (outcome.exitStatus == startedAsNobodyFailed) {
        GTEST_SKIP() << "the tests run as root and cannot become nobody here";
    }
    expectOneLine(outcome, 1, "flowchamber-fit", fault.words);
    // is_regular_file follows links, so a result that the case has turned into a link to /dev/full
    // is passed over: reading that device never ends.
    for (const char* file : {"out/r.fit.json", "out/r.fit.csv", "out/r.fit.svg"})
        if (fs::is_regular_file(folder / file)) {
            EXPECT_EQ(folder.read(file), earlierFit) << file;
        }
    EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FitToolFault,
    ::testing::Values(
        FitFault{"fit_config_is_a_folder", [](const Folder& f) { fs::rename(f / "fit.toml", f / "moved.toml");
                                                                 // The folder takes the very name the command line
                                                                 // gives for the config.
                                                                 fs::create_directory(f / "fit.toml"); },
                 {"--out-prefix", "out/r"}, {}, {"fit.toml", "is a folder"}},
        FitFault{"measurements_unreadable", [](const Folder& f) { fs::permissions(f / "m.csv", fs::perms::none); },
                 {"--out-prefix", "out/r"}, Start{true}, {"m.csv", "cannot be opened", "Permission denied"}},
        FitFault{"measurements_are_a_folder", [](const Folder& f) { fs::remove(f / "m.csv"); fs::create_directory(f / "m.csv"); },
                 {"--out-prefix", "out/r"}, {}, {"m.csv", "is a folder"}},
        FitFault{"measurements_never_end", [](const Folder& f) { fs::remove(f / "m.csv"); fs::create_symlink("/dev/zero", f / "m.csv"); },
                 {"--out-prefix", "out/r"}, {}, {"m.csv line 1", "longer than 1 MiB"}},
        FitFault{"out_into_missing_folder", [](const Folder&) {}, {"--out-prefix", "gone/r"}, {}, {"gone", "does not exist"}},
        // Found before the fit, as nobody (root ignores the permission).
        FitFault{"out_into_read_only_folder",
                 [](const Folder& f) { fs::permissions(f / "out", static_cast<fs::perms>(0555), fs::perm_options::replace); },
                 {"--out-prefix", "out/r"}, Start{true}, {"out", "Permission denied"}},
        FitFault{"json_link_to_full_device", [](const Folder& f) { fs::remove(f / "out/r.fit.json");
                                                                   // The other two results could be written here. They
                                                                   // still have to stay as they were, because the three
                                                                   // files are replaced together or not at all.
                                                                   fs::create_symlink("/dev/full", f / "out/r.fit.json"); },
                 {"--out-prefix", "out/r"}, {}, {"out/r.fit.json", "No space left on device"}},
        FitFault{"size_limit_mid_file", [](const Folder&) {}, {"--out-prefix", "out/r"}, Start{false, 4000},
                 {"File too large", "earlier out/r.fit.* files are kept"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FitToolInterrupt, CtrlCMidFitEndsWithinASecondWithOneLineAndWritesNothing) {
    Folder folder("fit_interrupted");
    folder.write("fit.toml", fitConfig);
    folder.write("m.csv", readBytes(examples / "fit/chamber-measurements.csv"));
    for (const char* file : {"r.fit.json", "r.fit.csv", "r.fit.svg"}) folder.write(file, earlierFit);
    // Many starts: tens of seconds of fitting on any build.
    const pid_t pid = folder.start({fitTool, "fit.toml", "m.csv", "--starts", "2000", "--out-prefix", "r"});
    // The fit announces itself on the standard output, so this waits on screen.out, where the
    // sweep tests wait on errors.out.
    const bool fitting = folder.await(pid, "screen.out", "fitting 3 constants", std::chrono::seconds(30));
    // The message comes as the fit begins; half a second more puts the signal into the middle of
    // the computing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto sent = Clock::now();
    ::kill(pid, SIGINT);
    // Before the assertion on `fitting`, so that the tool is collected even if that fails.
    const Outcome outcome = folder.finish(pid, std::chrono::seconds(5));
    ASSERT_TRUE(fitting) << folder.read("errors.out");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 1.0);
    // No --progress was asked for, so the line about Ctrl+C has to be the only one on stderr, and
    // expectOneLine applies.
    expectOneLine(outcome, 130, "flowchamber-fit", {"stopped by Ctrl+C before the results were written", "r.fit.* are left as they were"});
    for (const char* file : {"r.fit.json", "r.fit.csv", "r.fit.svg"}) EXPECT_EQ(folder.read(file), earlierFit) << file;
    EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
}

TEST(FitToolSize, AMillionMeasurementsAreReadInMemoryProportionalToTheRows) {
    Folder folder("million_rows");
    folder.write("fit.toml", fitConfig);
    const std::string header = "time_s,x_star,state,density_cells_per_cm2,sd_cells_per_cm2,replicate\n";
    const std::string row = "53,0.5,rolling,662.5032867,19.76709881,chamber 1\n";
    // Writes row by row instead of building the text first, so that the test process does not hold
    // the whole file in memory itself.
    const auto writeRows = [&](const std::string& name, std::size_t rows) {
        std::ofstream out(folder / name, std::ios::binary);
        out << header;
        for (std::size_t k = 0; k < rows; ++k) out << row;
        // The last row lies beyond the run, so that the whole file is read and then refused.
        out << "601,0.5,rolling,1,1,chamber 1\n";
    };
    [[maybe_unused]] long peak[2] = {0, 0}; // read only where the memory figure means something
    // As in the sweep test, the small file measures the fixed part of the memory, which the
    // difference then removes.
    const std::size_t rows[2] = {1000, 1000000};
    for (int k = 0; k < 2; ++k) {
        writeRows("m.csv", rows[k]);
        const Outcome outcome = folder.run({fitTool, "fit.toml", "m.csv"}, std::chrono::seconds(60));
        expectOneLine(outcome, 1, "flowchamber-fit",
                      {"m.csv line " + std::to_string(rows[k] + 2) + ", column 1 (time_s)", "beyond the run's total_time_s"});
        peak[k] = outcome.peakKilobytes;
        std::printf("%zu measurements: peak resident set %ld kB, %.2f s\n", rows[k], outcome.peakKilobytes, outcome.seconds);
    }
    // The rows must be kept for the fit (about 90 bytes each, and a vector grows by doubling); the
    // file's text itself (51 MB) is not.
    const double bytesPerRow = static_cast<double>(peak[1] - peak[0]) * 1024.0 / static_cast<double>(rows[1] - rows[0]);
    std::printf("%.0f bytes per measurement\n", bytesPerRow);
    EXPECT_LT(bytesPerRow, 300.0);
}

// ---- Bounds on every input: no input makes a tool crash, wait or grow ----

struct InputCase {
    const char* name;
    std::function<void(const Folder&)> arrange; // writes in.toml (and what it names)
    // Also decides which valid config in.toml holds before `arrange` changes it.
    bool fit;                                   // read by flowchamber-fit, else by flowchamber-sweep
    // Depends on the tool: for content that is refused, flowchamber-sweep ends with 2 and
    // flowchamber-fit with 1. An input that is a named pipe given directly as a file gives 1 with
    // both.
    int status;
    std::vector<std::string> words;
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
class BoundedInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(BoundedInput, IsRefusedWithinSecondsInOneLineNamingFileAndLine) {
    const InputCase& c = GetParam();
    Folder folder(c.name);
    folder.write("m.csv", readBytes(examples / "fit/chamber-measurements.csv"));
    // Valid to begin with, so a case has to touch only the one thing it is about.
    folder.write("in.toml", c.fit ? fitConfig : smallSweep);
    c.arrange(folder);
    const std::vector<std::string> arguments =
        c.fit ? std::vector<std::string>{fitTool, "in.toml", "m.csv", "--out-prefix", "r"}
              : std::vector<std::string>{sweepTool, "in.toml", "--out", "out.csv"};
    // The time limit is part of the test: opening a named pipe for reading normally waits until
    // somebody opens it for writing, which never happens here. A tool that did so would be killed
    // and reported as still running.
    const Outcome outcome = folder.run(arguments, std::chrono::seconds(10));
    expectOneLine(outcome, c.status, c.fit ? "flowchamber-fit" : "flowchamber-sweep", c.words);
    // No earlier output was put in place, so a refused config must not have created one either.
    EXPECT_FALSE(fs::exists(folder / "out.csv"));
    EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int k = 0; k < times; ++k) text += piece;
    return text;
}
// Removes the name first, because mkfifo fails if it exists. Removing a name that is not there is
// no error, so this works for a new file too.
void fifo(const Folder& f, const std::string& name) {
    fs::remove(f / name);
    ASSERT_EQ(::mkfifo((f / name).c_str(), 0666), 0);
}
// Replaces the first occurrence of `from`, as plain text. If `from` is not in the config, replace
// throws out_of_range, so a key renamed in the config stops the test instead of leaving the input
// unchanged.
std::string withKey(const std::string& config, const std::string& from, const std::string& to) {
    std::string text = config;
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The deep cases have 50000 levels in a key or header and 100 in a value, against a limit of 64.
// In the last case the new text ends in #, which turns "total_time_s = 600" into "total_time_s =
// 1e300 #600": the old value becomes a TOML comment.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BoundedInput,
    ::testing::Values(
        // Tens of thousands of levels overflowed the parser's stack (a crash).
        InputCase{"header_nested_deep", [](const Folder& f) { f.write("in.toml", "[a" + repeated(".a", 50000) + "]\n"); },
                  false, 2, {"in.toml line 1", "nested more than 64 levels"}},
        InputCase{"key_nested_deep", [](const Folder& f) { f.write("in.toml", "a" + repeated(".a", 50000) + " = 1\n"); },
                  true, 1, {"in.toml line 1", "nested more than 64 levels"}},
        InputCase{"value_nested_deep",
                  [](const Folder& f) { f.write("in.toml", smallSweep + "\n[x]\ny = " + repeated("{a = ", 100) + "1" + repeated("}", 100) + "\n"); },
                  false, 2, {"nested more than 64 levels"}},
        InputCase{"config_is_a_named_pipe", [](const Folder& f) { fifo(f, "in.toml"); }, false, 1, {"in.toml", "named pipe"}},
        InputCase{"fit_config_is_a_named_pipe", [](const Folder& f) { fifo(f, "in.toml"); }, true, 1, {"in.toml", "named pipe"}},
        InputCase{"data_file_is_a_named_pipe",
                  [](const Folder& f) {
                      // The config names the pipe by a relative path, which leads to the pipe in
                      // this folder and not to the example's data file.
                      fifo(f, "DATA.TXT");
                      f.write("in.toml", withKey(smallSweep, (examples / "DATA.TXT").string(), "DATA.TXT"));
                  },
                  false, 2, {"data_file", "named pipe"}},
        InputCase{"measurements_are_a_named_pipe", [](const Folder& f) { fifo(f, "m.csv"); }, true, 1, {"m.csv", "named pipe"}},
        InputCase{"data_file_holds_a_nul",
                  [](const Folder& f) {
                      f.write("in.toml", withKey(smallSweep, (examples / "DATA.TXT").string(), "DATA.TXT\\u0000.bak"));
                  },
                  false, 2, {"data_file", "NUL"}},
        // What the dialogue refuses: a step count beyond the counter, from a long time or a thin medium.
        InputCase{"total_time_beyond_the_step_counter",
                  [](const Folder& f) { f.write("in.toml", withKey(smallSweep, "total_time_s = 300", "total_time_s = 1e300")); },
                  false, 2, {"[run] total_time_s", "more than 2147483646 steps"}},
        InputCase{"fit_total_time_beyond_the_step_counter",
                  [](const Folder& f) { f.write("in.toml", withKey(fitConfig, "total_time_s = ", "total_time_s = 1e300 #")); },
                  true, 1, {"[run] total_time_s", "more than 2147483646 steps"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- --merge refuses a damaged share, naming it and the line ----

struct DamagedShare {
    const char* name;
    std::function<std::string(const std::vector<std::string>&)> damage; // the lines of share 0 -> its text
    std::vector<std::string> words;
};
void PrintTo(const DamagedShare& c, std::ostream* os) { *os << c.name; }
class MergeOfADamagedShare : public ::testing::TestWithParam<DamagedShare> {};

// The inverse of linesOf: gives back the newline to each line, so that a share differs from the
// original only by its damage.
std::string joined(std::vector<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}
// The field `field` of line `line` replaced by `value`.
std::string withField(std::vector<std::string> lines, std::size_t line, std::size_t field, const std::string& value) {
    std::string& row = lines[line];
    std::size_t start = 0;
    // `line` and `field` count from 0. Each round moves `start` just past the next comma: in
    // "a,b,c" field 1 starts at 2.
    for (std::size_t k = 0; k < field; ++k) start = row.find(',', start) + 1;
    // For the last field there is no further comma; find then returns npos, and replace stops at
    // the end of the row by itself.
    row.replace(start, row.find(',', start) - start, value);
    return joined(lines);
}

TEST_P(MergeOfADamagedShare, IsRefusedNamingTheShareAndLineAndLeavesTheEarlierMerge) {
    const DamagedShare& c = GetParam();
    Folder folder(c.name);
    folder.write("run.toml", smallSweep);
    for (const char* k : {"0", "1"})
        ASSERT_EQ(folder.run({sweepTool, "run.toml", "--tasks", "2", "--task", k, "--threads", "1", "--out", std::string("share") + k + ".csv"},
                             std::chrono::seconds(60)).exitStatus, 0);
    // A check of the test itself: the two shares do merge while they are undamaged, so the refusal
    // that follows can only come from the damage.
    const Outcome whole = folder.run({sweepTool, "--merge", "share0.csv", "share1.csv", "--out", "all.csv"}, std::chrono::seconds(10));
    ASSERT_EQ(whole.exitStatus, 0) << whole.errors;
    folder.write("share0.csv", c.damage(linesOf(folder.read("share0.csv"))));
    // The merge above has filled all.csv, so the earlier text is put back before the run under
    // test.
    folder.write("all.csv", earlierCsv);
    const Outcome outcome = folder.run({sweepTool, "--merge", "share0.csv", "share1.csv", "--out", "all.csv"}, std::chrono::seconds(10));
    expectOneLine(outcome, 1, "flowchamber-sweep", c.words);
    EXPECT_EQ(folder.read("all.csv"), earlierCsv);
    EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Damage, MergeOfADamagedShare,
    ::testing::Values(
        // Lines: 0 the share line, 1 the header, 2 ... 21 sweep point 0 (5 times x 4 positions).
        DamagedShare{"row_deleted", [](std::vector<std::string> l) { l.erase(l.begin() + 5); return joined(l); },
                     {"share0.csv line", "a row is missing, repeated or out of order"}},
        DamagedShare{"row_duplicated", [](std::vector<std::string> l) { l.insert(l.begin() + 9, l[9]); return joined(l); },
                     {"share0.csv line", "a row is missing, repeated or out of order"}},
        DamagedShare{"rows_swapped", [](std::vector<std::string> l) { std::swap(l[12], l[13]); return joined(l); },
                     {"share0.csv line", "out of order"}},
        DamagedShare{"last_row_of_a_point_deleted", [](std::vector<std::string> l) { l.erase(l.begin() + 21); return joined(l); },
                     {"share0.csv line", "a row is missing"}},
        DamagedShare{"nan_density_without_flags", [](const std::vector<std::string>& l) { return withField(l, 7, 11, "nan"); },
                     {"share0.csv line 8", "\"nan\" is not a finite number"}},
        DamagedShare{"empty_density_without_flags", [](const std::vector<std::string>& l) { return withField(l, 7, 12, ""); },
                     {"share0.csv line 8", "not flagged not_finite"}},
        DamagedShare{"negative_density_without_flags", [](const std::vector<std::string>& l) { return withField(l, 7, 11, "-5"); },
                     {"share0.csv line 8", "not flagged negative"}},
        DamagedShare{"parameter_changed_in_a_row", [](const std::vector<std::string>& l) { return withField(l, 7, 1, "501"); },
                     {"share0.csv line 8", "parameters differ"}},
        DamagedShare{"unknown_flag", [](const std::vector<std::string>& l) { return withField(l, 7, 18, "fine"); },
                     {"share0.csv line 8", "flags"}},
        DamagedShare{"absurd_share_count",
                     [](std::vector<std::string> l) { l[0].replace(l[0].find("of 2,"), 5, "of 18446744073709551615,"); return joined(l); },
                     {"share0.csv line 1", "more than 1000000 shares"}},
        DamagedShare{"endless_line", [](std::vector<std::string> l) { l[5] += std::string(70 * 1024, '7'); return joined(l); },
                     {"share0.csv line 6 is longer than 64 KiB"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MergeInputs, ANamedPipeOrADeviceIsRefusedAtOnce) {
    Folder folder("merge_inputs");
    ASSERT_EQ(::mkfifo((folder / "pipe.csv").c_str(), 0666), 0);
    // The pipe would make the tool wait at opening, and /dev/zero delivers bytes for ever without
    // a line end. Each would run into the ten seconds if it were simply read.
    for (const std::string share : {"pipe.csv", "/dev/zero"}) {
        SCOPED_TRACE(share);
        const Outcome outcome = folder.run({sweepTool, "--merge", share, "--out", "all.csv"}, std::chrono::seconds(10));
        expectOneLine(outcome, 1, "flowchamber-sweep", {share});
        EXPECT_FALSE(fs::exists(folder / "all.csv"));
    }
}

// ---- Share options: one short line, no silent cap ----

TEST(ShareOptions, OutOfRangeValuesGetOneShortLine) {
    Folder folder("share_options");
    folder.write("run.toml", smallSweep);
    // Far longer than any integer type holds. The message may quote only its beginning, or the
    // line would grow with the input.
    const std::string huge(300, '9');
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    // 18446744073709551617 is 2^64 + 1, which wraps round to 1 in 64 bits; with --task 0 it would
    // then pass for a valid single share. Shares count from 0, so the last of 2 is share 1 and
    // "share 2 of 2" does not exist.
    for (const Case& c : {Case{{"--tasks", "0", "--task", "0"}, "--tasks 0 is not allowed; give a whole number from 1 to 1000000"},
                          Case{{"--tasks", huge, "--task", "0"}, "--tasks 99999999999999999999... is not allowed"},
                          Case{{"--tasks", "18446744073709551617", "--task", "0"}, "is not allowed"},
                          Case{{"--tasks", "2", "--task", "-1"}, "--task -1 is not allowed"},
                          Case{{"--tasks", "2", "--task", "2"}, "share 2 of 2 does not exist"}}) {
        std::vector<std::string> arguments{sweepTool, "run.toml", "--out", "out.csv"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome outcome = folder.run(arguments, std::chrono::seconds(10));
        expectOneLine(outcome, 2, "flowchamber-sweep", {c.said});
        // Keeps the line short even for the value of 300 digits, which alone would exceed this.
        EXPECT_LT(outcome.errors.size(), 200u) << outcome.errors;
    }
}

// ---- Signals: a second one loses nothing, SIGHUP is SIGTERM's twin ----

TEST(SweepToolSignals, ASecondSignalOrSighupKeepsWholePointsAndLeavesNoTemporaryFile) {
    Folder folder("signals_twice");
    // 300 points in 20 shares are the 15 points of the progress line awaited below.
    folder.write("run.toml", longSweep(300));
    struct Stop {
        // Sent in this order. The status and the message have to follow the first: SIGINT and then
        // SIGTERM still gives 130 and "Ctrl+C".
        std::vector<int> signals;
        int status;
        const char* said;
    };
    for (const Stop& stop : {Stop{{SIGINT, SIGINT}, 130, "stopped by Ctrl+C"}, Stop{{SIGTERM, SIGTERM}, 143, "stopped by SIGTERM"},
                             Stop{{SIGHUP}, 129, "stopped by SIGHUP"}, Stop{{SIGINT, SIGTERM}, 130, "stopped by Ctrl+C"}}) {
        SCOPED_TRACE(stop.said);
        // Otherwise the share of the previous round could pass for the one this round has to
        // write.
        fs::remove(folder / "share.csv");
        // Fifteen points to the share, so that on a loaded machine the signals still come while
        // points are under way, not after the share has ended.
        const pid_t pid = folder.start({sweepTool, "run.toml", "--tasks", "20", "--task", "1", "--threads", "2", "--progress",
                                        "--out", "share.csv"});
        const bool started = folder.await(pid, "errors.out", "(1 of 15 sweep points)", std::chrono::seconds(60));
        // The second one a few milliseconds after the first, while the sweep stops.
        for (const int signal : stop.signals) {
            ::kill(pid, signal);
            // The tool may have ended by now. Its pid stays taken until finish() collects it, so
            // the next kill cannot reach some other process.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const Outcome stopped = folder.finish(pid, std::chrono::seconds(5));
        ASSERT_TRUE(started) << folder.read("errors.out");
        ASSERT_TRUE(stopped.ended);
        EXPECT_EQ(stopped.exitStatus, stop.status) << stopped.errors;
        EXPECT_NE(linesOf(stopped.errors).back().find(stop.said), std::string::npos) << stopped.errors;
        // Only a lower bound: the point that was reported done must not be lost, whatever the
        // second signal interrupts.
        EXPECT_GE(wholeSweepPoints(folder.read("share.csv"), 100), 1u);
        EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
    }
}

// ---- A run killed outright leaves its temporary; the next run of that output removes it ----

TEST(SweepToolKilled, TheTemporaryOfARunKilledBySigkillGoesWithTheNextRunAndALiveRunsStays) {
    Folder folder("sigkill");
    folder.write("long.toml", longSweep(300));
    folder.write("small.toml", smallSweep);
    folder.write("out.csv", "earlier\n");
    const pid_t killed = folder.start({sweepTool, "long.toml", "--threads", "2", "--progress", "--out", "out.csv"});
    const bool started = folder.await(killed, "errors.out", "(1 of 300 sweep points)", std::chrono::seconds(60));
    // Taken while the long run is still computing, so this is its temporary file. The checks on it
    // wait until that process has been killed and collected, since a failed ASSERT here would
    // leave it running.
    const std::vector<std::string> temporaries = folder.leftovers();
    // While it runs, another run of the same output neither waits for it nor takes its temporary.
    const Outcome beside = folder.run({sweepTool, "small.toml", "--out", "out.csv"}, std::chrono::seconds(60));
    // Must equal the list taken before: the second run has cleared away its own temporary and left
    // that of the live run alone.
    const std::vector<std::string> besideLeft = folder.leftovers();
    ::kill(killed, SIGKILL);
    const Outcome outcome = folder.finish(killed, std::chrono::seconds(5));
    ASSERT_TRUE(started) << folder.read("errors.out");
    ASSERT_EQ(temporaries.size(), 1u);
    // The name starts with a dot, the name of the output and the process id of the run that made
    // it, which ties the file to the run killed here.
    EXPECT_EQ(fs::path(temporaries[0]).filename().string().rfind(".out.csv." + std::to_string(killed) + "-", 0), 0u)
        << temporaries[0];
    // Judged by its status and its files only: both runs write to the same errors.out, so the text
    // there is a mixture.
    EXPECT_EQ(beside.exitStatus, 0) << beside.errors;
    EXPECT_EQ(besideLeft, temporaries);
    // SIGKILL cannot be caught, so the tool had no chance to clean up; the temporary found next is
    // the expected result.
    EXPECT_EQ(outcome.exitStatus, -SIGKILL);
    EXPECT_EQ(folder.leftovers(), temporaries) << "a killed run leaves its temporary";

    const Outcome next = folder.run({sweepTool, "small.toml", "--out", "out.csv"}, std::chrono::seconds(60));
    EXPECT_EQ(next.exitStatus, 0) << next.errors;
    EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
    // The output has to be the complete small sweep and not rows of the run that was killed.
    EXPECT_EQ(wholeSweepPoints(folder.read("out.csv"), smallSweepRows), smallSweepPoints);
}

// ---- No tool writes over its inputs or hands a file to another user ----

TEST(OwnInputs, AnOutputThatIsAnInputThroughAnyNameIsRefusedAndTheInputKept) {
    Folder folder("own_inputs");
    const std::string data = readBytes(examples / "DATA.TXT");
    folder.write("DATA.TXT", data);
    // Points the config at the copy in this folder, so that a tool that did overwrite its data
    // would not damage the example itself.
    folder.write("run.toml", withKey(smallSweep, (examples / "DATA.TXT").string(), "DATA.TXT"));
    folder.write("fit.toml", fitConfig);
    const std::string measurements = readBytes(examples / "fit/chamber-measurements.csv");
    folder.write("m.csv", measurements);
    // None of the output names equals an input name; only following the links shows that they are
    // the same files. The prefix r leads to r.fit.csv, which is m.csv, and the prefix c to
    // c.fit.json, which is the config.
    fs::create_symlink("DATA.TXT", folder / "data-link.csv");
    fs::create_symlink("m.csv", folder / "r.fit.csv");
    fs::create_symlink("fit.toml", folder / "c.fit.json");
    const Outcome sweep = folder.run({sweepTool, "run.toml", "--out", "data-link.csv"}, std::chrono::seconds(10));
    expectOneLine(sweep, 2, "flowchamber-sweep", {"data-link.csv", "DATA.TXT"});
    const Outcome fitOverMeasurements = folder.run({fitTool, "fit.toml", "m.csv", "--out-prefix", "r"}, std::chrono::seconds(10));
    expectOneLine(fitOverMeasurements, 1, "flowchamber-fit", {"r.fit.csv", "the measurements file"});
    const Outcome fitOverConfig = folder.run({fitTool, "fit.toml", "m.csv", "--out-prefix", "c"}, std::chrono::seconds(10));
    expectOneLine(fitOverConfig, 1, "flowchamber-fit", {"c.fit.json", "the run config"});
    // Compared byte for byte, because a tool that complained only after opening the file for
    // writing would already have emptied it.
    EXPECT_EQ(folder.read("DATA.TXT"), data);
    EXPECT_EQ(folder.read("m.csv"), measurements);
    EXPECT_EQ(folder.read("fit.toml"), fitConfig);
}

TEST(OwnInputs, ReplacingAnotherUsersFileKeepsItsOwnerAndDropsSetIdBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    Folder folder("other_owner");
    folder.write("run.toml", smallSweep);
    folder.write("theirs.csv", earlierCsv);
    // The owner is changed before the mode: on Linux chown clears the set-id bits of an executable
    // file, and the chmod has to come after it to put them there.
    ASSERT_EQ(::chown((folder / "theirs.csv").c_str(), nobody, nobody), 0);
    // 06755 is 0755 with the set-user-id and set-group-id bits, which must not survive on new
    // content.
    ASSERT_EQ(::chmod((folder / "theirs.csv").c_str(), 06755), 0);
    fs::create_symlink("theirs.csv", folder / "link.csv");
    const Outcome outcome = folder.run({sweepTool, "run.toml", "--out", "link.csv"}, std::chrono::seconds(30));
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    struct stat info {};
    ASSERT_EQ(::stat((folder / "theirs.csv").c_str(), &info), 0);
    // The tool runs as root here, so a file it creates belongs to root until it is given to the
    // owner of the one it replaces.
    EXPECT_EQ(info.st_uid, nobody);
    EXPECT_EQ(info.st_gid, nobody);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // Renaming a new file onto link.csv would have replaced the link and left theirs.csv with its
    // old text; the rows have to arrive in the file behind the link.
    EXPECT_TRUE(fs::is_symlink(folder / "link.csv"));
    EXPECT_EQ(wholeSweepPoints(folder.read("theirs.csv"), smallSweepRows), smallSweepPoints);
}

// ---- A picture not written whole is a failure that keeps the earlier results ----

TEST(PictureRoute, AFitWhosePictureIsCutBySizeLimitFailsAndKeepsEveryEarlierFile) {
    Folder folder("picture_cut");
    folder.write("fit.toml", fitConfig);
    folder.write("m.csv", readBytes(examples / "fit/chamber-measurements.csv"));
    for (const char* file : {"r.fit.json", "r.fit.csv", "r.fit.svg"}) folder.write(file, earlierFit);
    // Large enough for the JSON and the CSV, too small for the picture, which gnuplot writes
    // without a word about the failed write.
    const Outcome outcome =
        folder.run({fitTool, "fit.toml", "m.csv", "--starts", "2", "--out-prefix", "r"}, std::chrono::seconds(60), Start{false, 60000});
    expectOneLine(outcome, 1, "flowchamber-fit", {"did not write the whole picture", "r.fit.svg"});
    // The JSON and the CSV fit within the limit, and yet they must not be new beside an old
    // picture: the results change as a set.
    for (const char* file : {"r.fit.json", "r.fit.csv", "r.fit.svg"}) EXPECT_EQ(folder.read(file), earlierFit) << file;
    EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
}

// Each way flowchamber-plot's outputs cannot be written gets the remedy of its cause: only a full
// disk asks for space.
TEST(PlotOutputs, EachCauseOfAFailedWriteGetsItsOwnRemedy) {
    const std::string results = readBytes(fs::path(FLOWCHAMBER_SOURCE_DIR) / "tests/plot/fixtures/RUN21.TXT");
    // A results file is called by 111 characters, which ordinary file systems allow with their
    // limit of 255, so the inputs can be created. The three stems together have 321 and do not fit
    // into one name.
    const std::string longStem = "RUN21_" + std::string(100, 'n');
    const struct {
        const char* name;
        // Returns the arguments for the tool, relative to the folder the tool is started in.
        std::function<std::vector<std::string>(const Folder&)> arrange; // the results files to plot
        Start start;
        std::vector<std::string> words;
    } cases[] = {
        {"a folder this user may not write in",
         [&](const Folder& f) {
             fs::create_directories(f / "locked");
             // Written before the folder is locked, since a test process that is not root could
             // not create it afterwards.
             writeBytes(f / "locked" / "RUN21.TXT", results);
             fs::permissions(f / "locked", static_cast<fs::perms>(0555));
             return std::vector<std::string>{"locked/RUN21.TXT"};
         },
         Start{true},
         {"cannot write locked/RUN21.csv: Permission denied; you may not write there: change the permissions, or work "
          "in a folder of your own, then run again"}},
        {"a picture's name too long",
         [&](const Folder& f) {
             std::vector<std::string> names;
             for (const char* tail : {"a", "b", "c"}) {
                 names.push_back(longStem + tail + ".TXT");
                 f.write(names.back(), results);
             }
             return names;
         },
         Start{},
         {"File name too long", "the name is too long for the file system: give the files shorter names, then run again"}},
        {"a full disk",
         [&](const Folder& f) {
             f.write("RUN21.TXT", results);
             // The CSV gets the stem of the results file, so a link under that name sends it to
             // the full device.
             fs::create_symlink("/dev/full", f / "RUN21.csv");
             return std::vector<std::string>{"RUN21.TXT"};
         },
         Start{},
         {"could not write RUN21.csv: No space left on device; free some space, then run again"}},
    };
    // The names of these cases contain blanks and an apostrophe, so the folders are numbered
    // instead.
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder("plot_outputs_" + std::to_string(++made));
        std::vector<std::string> arguments{FLOWCHAMBER_PLOT_BINARY};
        for (const std::string& name : c.arrange(folder)) arguments.push_back(name);
        const Outcome outcome = folder.run(arguments, std::chrono::seconds(30), c.start);
        // A skip returns from the test, so the cases after this one are not run either.
        if (outcome.exitStatus == startedAsNobodyFailed) GTEST_SKIP() << "the tests run as root and cannot become nobody here";
        expectOneLine(outcome, 1, "flowchamber-plot", c.words);
        // The advice to free space must appear for the full disk alone; with the other two causes
        // it would send the user the wrong way.
        if (std::string(c.name) != "a full disk") {
            EXPECT_EQ(outcome.errors.find("free some space"), std::string::npos) << outcome.errors;
        }
        EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
    }
}

TEST(PictureRoute, APlotWhosePictureIsCutKeepsTheEarlierPictureAndOneThatWouldReplaceItsInputIsRefused) {
    Folder folder("plot_picture_cut");
    const std::string results = readBytes(fs::path(FLOWCHAMBER_SOURCE_DIR) / "tests/plot/fixtures/RUN21.TXT");
    folder.write("RUN21.TXT", results);
    folder.write("RUN22.TXT", results);
    // Both outputs exist beforehand, so that the checks can tell which of them the run replaced.
    for (const char* file : {"RUN21.csv", "RUN21.svg"}) folder.write(file, earlierCsv);
    // The name that the CSV of RUN22.TXT gets leads back to the results file itself.
    fs::create_symlink("RUN22.TXT", folder / "RUN22.csv");
    // The CSV, whole on its own, is written before the picture, which the size limit cuts.
    const Outcome cut = folder.run({FLOWCHAMBER_PLOT_BINARY, "RUN21.TXT"}, std::chrono::seconds(30), Start{false, 20000});
    expectOneLine(cut, 1, "flowchamber-plot", {"did not write the whole picture RUN21.svg"});
    // Unlike the fit, the plot tool does not treat its outputs as one set: the new CSV is in
    // place, equal to the fixture, while the picture is still the earlier one.
    EXPECT_EQ(folder.read("RUN21.csv"), readBytes(fs::path(FLOWCHAMBER_SOURCE_DIR) / "tests/plot/fixtures/RUN21.csv"));
    EXPECT_EQ(folder.read("RUN21.svg"), earlierCsv);
    const Outcome overInput = folder.run({FLOWCHAMBER_PLOT_BINARY, "RUN22.TXT"}, std::chrono::seconds(30));
    expectOneLine(overInput, 1, "flowchamber-plot", {"RUN22.csv would be written over the results file RUN22.TXT"});
    EXPECT_EQ(folder.read("RUN22.TXT"), results);
    // The refusal has to come before any output is made, so there is no picture either.
    EXPECT_FALSE(fs::exists(folder / "RUN22.svg"));
    EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
}

} // namespace
} // namespace flowchamber
