#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace flowchamber {

// A run that cannot go on. Thrown at the fault and caught once by the program entry, which
// prints `what()` as the one line the user sees and ends with a non-zero exit status. Every line
// already written to the results file has been flushed by then, so nothing written is lost.
class FatalStop : public std::runtime_error {
public:
    explicit FatalStop(const std::string& line) : std::runtime_error(line) {}
};

// The fatal input/output stop: `fault` is what went wrong ("end-of-file during read",
// "input conversion error", "open error", "write error"), `where` names the stream or file and
// the place in it, `remedy` tells the user what to do.
[[noreturn]] void failIo(std::string_view fault, std::string_view where, std::string_view remedy);

// Any other stop of a run (a refused input, an integrator failure).
[[noreturn]] void failRun(std::string_view what, std::string_view remedy);

} // namespace flowchamber
