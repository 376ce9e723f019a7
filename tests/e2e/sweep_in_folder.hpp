#pragma once

#include <cstdlib>
#include <string>

#include <sys/wait.h>

#include <flowchamber/testing/run_binary.hpp>

namespace flowchamber::testing {

// A shell command started in the folder, its stdout and stderr kept.
inline RunOutcome runIn(const WorkingFolder& folder, const std::string& command) {
    const std::string line = "cd '" + folder.path().string() + "' && " + command + " > screen.out 2> errors.out";
    const int status = std::system(line.c_str());
    RunOutcome outcome;
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.screen = readBytes(folder.path() / "screen.out");
    outcome.errors = readBytes(folder.path() / "errors.out");
    return outcome;
}

// flowchamber-sweep started in the folder with these arguments, its stdout and stderr kept.
inline RunOutcome sweepIn(const WorkingFolder& folder, const std::string& arguments) {
    return runIn(folder, "'" FLOWCHAMBER_SWEEP_BINARY "' " + arguments);
}

} // namespace flowchamber::testing
