#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <flowchamber/textio/command_line.hpp>

namespace flowchamber {

// The exit statuses the tools share: a stop that the line explains, and a wrong command line.
inline constexpr int toolFailed = 1;
inline constexpr int toolUsage = 2;

// "flowchamber-fit: unknown option --fast (see flowchamber-fit --help)" on the error stream;
// returns toolUsage.
int refuseCommandLine(std::string_view program, const CommandLineError& error);
// The help or the version on the standard output; returns 0, or toolFailed when it could not be
// written (a closed pipe, a full disk).
int answerWith(std::string_view text);
// "flowchamber-fit: <what went wrong>" on the error stream, after what the standard output holds;
// returns toolFailed.
int stopWithLine(std::string_view program, const std::exception& error);
// Past a file size limit (ulimit -f, a batch system's quota) a write then fails with EFBIG, which
// the tool reports in one line, instead of ending it without a word.
void reportFileSizeLimitAsAnError();

// The frame of a tool's main: its command line read (or refused in one line with toolUsage), the
// help or the version answered, or the tool run, any stop it throws being one line with toolFailed.
// `Options` has `help` and `version`.
template <class Options>
int toolMain(std::string_view program, int argc, char** argv, Options (*parse)(const std::vector<std::string>&),
             std::string_view help, const std::string& version, const std::function<int(const Options&)>& run) {
    reportFileSizeLimitAsAnError();
    Options options;
    try {
        options = parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const CommandLineError& error) {
        return refuseCommandLine(program, error);
    }
    if (options.help || options.version) return answerWith(options.help ? help : version);
    try {
        return run(options);
    } catch (const std::exception& error) {
        return stopWithLine(program, error);
    }
}

} // namespace flowchamber
