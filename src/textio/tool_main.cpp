#include <flowchamber/textio/tool_main.hpp>

#include <csignal>
#include <iostream>

namespace flowchamber {

int refuseCommandLine(std::string_view program, const CommandLineError& error) {
    std::cerr << program << ": " << error.what() << " (see " << program << " --help)\n";
    return toolUsage;
}

int answerWith(std::string_view text) {
    std::cout << text << std::flush;
    return std::cout ? 0 : toolFailed;
}

int stopWithLine(std::string_view program, const std::exception& error) {
    // On a terminal the two streams share the screen: what the tool printed comes first.
    std::cout.flush();
    std::cerr << program << ": " << error.what() << "\n";
    return toolFailed;
}

void reportFileSizeLimitAsAnError() { std::signal(SIGXFSZ, SIG_IGN); }

} // namespace flowchamber
