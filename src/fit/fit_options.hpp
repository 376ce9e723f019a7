#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flowchamber::fit {

struct FitOptions {
    std::string configPath;
    std::string measurementsPath;
    std::string outPrefix; // empty: the measurements file's path without its ending
    std::optional<int> starts;
    std::optional<unsigned> threads;
    bool idaCheck = false;     // --engine ida
    bool allowFlagged = false; // accepted from older scripts: an unsound fit is always written, with its status
    bool png = false;          // also draw the picture as PNG
    bool help = false;
    bool version = false;
    std::string gnuplotProgram = "gnuplot";
};

// The arguments after the program name; throws CommandLineError (flowchamber/textio/command_line.hpp).
FitOptions parseFitOptions(const std::vector<std::string>& arguments);

std::string_view fitHelpText();

// "flowchamber-fit 0.1 (flowchamber 0.1, SUNDIALS 6.4.1, Ceres Solver 2.1.0)" and a line break.
std::string fitVersionText();

// The prefix of the output files: --out-prefix, or the measurements file without its ending (so
// that the results land next to it).
std::string outputPrefixOf(const FitOptions& options);

} // namespace flowchamber::fit
