/*
 * Gives the plot tests their fixtures, a folder to work in and a way to run the built tool as a
 * child process. A test copies a fixture into a ScratchFolder, or splits its text into lines,
 * changes some and joins them again, then hands the folder and the arguments to runPlotTool. The
 * outcome carries the exit status and what the tool wrote to both output streams. The folder must
 * outlive the run, because the captured output lies in it.
 */
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <flowchamber/testing/files.hpp>

extern char** environ;

namespace flowchamber::plot::testing {

inline std::filesystem::path fixturePath(const std::string& name) {
    return std::filesystem::path(FLOWCHAMBER_SOURCE_DIR) / "tests/plot/fixtures" / name;
}

using flowchamber::testing::readBytes;
using flowchamber::testing::writeBytes;

inline std::string fixtureText(const std::string& name) { return readBytes(fixturePath(name)); }

// The lines of a results file without their CR LF, numbered from 1 as an editor shows them.
inline std::vector<std::string> splitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The CR LF that closes the last line starts no further one: "A\r\nB\r\n" gives two entries.
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

inline std::string joinCrLf(const std::vector<std::string>& lines) {
    std::string text;
    // The last line gets its CR LF too, so joining what splitCrLf returned restores the text.
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// The number (from 1) of the first line that begins with `start`, searching from line `from`.
inline int lineStartingWith(const std::vector<std::string>& lines, const std::string& start, int from = 1) {
    for (int k = from; k <= static_cast<int>(lines.size()); ++k) {
        if (lines[static_cast<std::size_t>(k - 1)].starts_with(start)) return k;
    }
    return 0;
}

// A fresh folder for one test, removed afterwards.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("flowchamber-plot-" + std::to_string(::getpid()) + "-" + name)) {
        // The process number in the name keeps test programs that run at once apart; what an
        // earlier process left under the same name is cleared first.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    // A copy would remove the folder while the other object still uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct ToolOutcome {
    // Stays -1 when the tool could not be started or was ended by a signal.
    int exitStatus = -1;
    std::string screen;
    std::string errors;
};

// Runs the built flowchamber-plot with `arguments` (no shell, so names may hold any character),
// its output caught in files of `folder`.
inline ToolOutcome runPlotTool(const ScratchFolder& folder, const std::vector<std::string>& arguments) {
    const std::string screenPath = (folder.path() / "screen.out").string();
    const std::string errorsPath = (folder.path() / "errors.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, screenPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{FLOWCHAMBER_PLOT_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not change between here and the
    // spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolOutcome outcome;
    if (posix_spawn(&pid, FLOWCHAMBER_PLOT_BINARY, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // The output files are complete only once the child has ended, so the wait comes before
        // they are read.
        waitpid(pid, &status, 0);
        outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.screen = readBytes(screenPath);
    outcome.errors = readBytes(errorsPath);
    return outcome;
}

} // namespace flowchamber::plot::testing
