// flowchamber: one run of the flow-chamber cell-capture simulation per start.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "run_sequence.hpp"
#include <flowchamber/textio/console_write.hpp>
#include <flowchamber/textio/fatal_stop.hpp>

namespace {
// Warnings go to stderr only, one line each, after whatever the console has shown so far.
void warn(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::cout.flush();
    for (const std::string& line : lines) std::cerr << "flowchamber: warning: " << line << '\n';
    std::cerr.flush();
}
} // namespace

int main(int argc, char** argv) {
    using namespace flowchamber;
    treatClosedPipeAsWriteError();
    if (const auto status = answerCommandLine({argv + 1, argv + argc}, std::cout, std::cerr)) return *status;
    RunIo io{NumberSource{std::cin, "console input", "answer each prompt with one number and start the run again"},
             std::cout, ResultsFile{}};
    SimulationParameters params;
    try {
        performRun(io, params, {}, warn);
    } catch (const FatalStop& stop) {
        std::cout.flush();
        std::cerr << "flowchamber: " << stop.what() << std::endl;
        return 1;
    } catch (const std::exception& failure) {
        // Not a stop that the run foresaw (a system call or the memory failing), but still one line
        // and the lines of the results file written so far, never an abort.
        std::cout.flush();
        std::cerr << "flowchamber: the run failed unexpectedly: " << failure.what() << std::endl;
        return 1;
    }
    return 0;
}
