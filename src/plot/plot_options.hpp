#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flowchamber::plot {

struct PlotOptions {
    std::string resultsPath;
    bool png = false;
    bool help = false;
    std::string gnuplotProgram = "gnuplot";
};

// A command line that cannot be followed; the message is one line.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& line) : std::runtime_error(line) {}
};

// The arguments after the program name.
PlotOptions parsePlotOptions(const std::vector<std::string>& arguments);

std::string_view helpText();

// The files written next to the results file: its name with the endings .csv, .svg and .png.
struct OutputPaths {
    std::filesystem::path csv;
    std::filesystem::path svg;
    std::filesystem::path png;
};

OutputPaths outputPathsFor(const std::filesystem::path& resultsPath);

} // namespace flowchamber::plot
