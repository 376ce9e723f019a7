#include <flowchamber/textio/console_write.hpp>

#include <csignal>
#include <cstring>
#include <string>

#include <flowchamber/textio/fatal_stop.hpp>

namespace flowchamber {

void treatClosedPipeAsWriteError() { std::signal(SIGPIPE, SIG_IGN); }

void failConsoleWrite(int error) {
    std::string where = "the console output";
    if (error != 0) where += std::string(" (") + std::strerror(error) + ")";
    failIo("write error", where,
           "the console log could not be written, so the run was stopped; free space where the output goes, "
           "or keep the program that reads it running, and start again");
}

} // namespace flowchamber
