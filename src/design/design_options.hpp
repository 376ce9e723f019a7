#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flowchamber::design {

struct DesignOptions {
    std::string configPath;
    std::optional<std::string> fromFit;      // a fit's JSON: its estimates are the assumed constants
    std::optional<std::string> measurements; // what has been measured already
    std::string outPrefix;                   // empty: the config without its ending
    std::string gnuplotProgram = "gnuplot";
    std::optional<unsigned> threads;
    bool png = false; // also draw the picture as PNG
    bool progress = false; // progress lines on stderr also when it is not a terminal
    bool help = false;
    bool version = false;
};

// The arguments after the program name; throws CommandLineError (flowchamber/textio/command_line.hpp).
DesignOptions parseDesignOptions(const std::vector<std::string>& arguments);
std::string_view designHelpText();
std::string designVersionText();
std::string outputPrefixOf(const DesignOptions& options);

} // namespace flowchamber::design
