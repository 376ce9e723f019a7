/*
 * Starts the built program through the shell in a temporary folder of its own and hands back what
 * it printed and how it ended. A test creates the folder, seeds the example data if the program
 * needs it, then calls run; the folder goes away with the object.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <flowchamber/testing/files.hpp>

namespace flowchamber::testing {


struct RunOutcome {
    int exitStatus = -1;
    std::string screen; // standard output
    std::string errors; // standard error
};

// A fresh working folder for one start of the built program.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("flowchamber-e2e-" + std::to_string(::getpid()) + "-" + name)) {
        // Clears what an earlier process with the same id may have left. Within one process,
        // folders alive together need different names, or the second wipes the first.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~WorkingFolder() { std::filesystem::remove_all(path_); }

    const std::filesystem::path& path() const { return path_; }

    void seedExampleData() {
        std::filesystem::copy_file(std::filesystem::path(FLOWCHAMBER_SOURCE_DIR) / "examples/DATA.TXT",
                                   path_ / "DATA.TXT");
    }

    // `arguments` go to the shell as they stand.
    RunOutcome run(const std::string& replies, const std::string& arguments = "") const {
        writeBytes(path_ / "replies.in", replies);
        // The redirections use bare file names because they take effect after the cd.
        const std::string command = "cd '" + path_.string() + "' && '" FLOWCHAMBER_BINARY "' " + arguments +
                                    " < replies.in > screen.out 2> errors.out";
        const int status = std::system(command.c_str());
        RunOutcome outcome;
        // std::system returns a wait status, which has to be unpacked; -1 stands for a shell that
        // did not exit normally.
        outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.screen = readBytes(path_ / "screen.out");
        outcome.errors = readBytes(path_ / "errors.out");
        return outcome;
    }

private:
    std::filesystem::path path_;
};

} // namespace flowchamber::testing
