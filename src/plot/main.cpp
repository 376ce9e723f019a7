// flowchamber-plot: a tidy CSV and plots of the tables of one results file.

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <flowchamber/gnuplot/gnuplot_runner.hpp>
#include <flowchamber/plot/gnuplot_script.hpp>
#include <flowchamber/plot/plot_error.hpp>
#include "plot_options.hpp"
#include "rate_constant_axes.hpp"
#include "results_parser.hpp"
#include "tidy_csv.hpp"

namespace {

using namespace flowchamber::plot;

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

void writeTextFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) throw PlotError("cannot write " + path.string() + ": " + std::strerror(errno));
    std::cout << "wrote " << path.string() << "\n";
}

void drawImage(const std::vector<RunResults>& runs, const PlotOptions& options, ImageFormat format,
               const std::filesystem::path& path) {
    flowchamber::gnuplot::runGnuplot(options.gnuplotProgram, gnuplotScript(runs, {format, path.string(), options.logY}));
    std::error_code error;
    if (std::filesystem::file_size(path, error) == 0 || error) {
        throw PlotError(options.gnuplotProgram + " did not write " + path.string());
    }
    std::cout << "wrote " << path.string() << "\n";
}

// Curves of several runs share their axes and legends only when the runs vary the same two
// variables in the same roles.
void checkRunsMatch(const std::vector<RunResults>& runs, const std::vector<std::string>& paths) {
    for (std::size_t k = 1; k < runs.size(); ++k) {
        if (runs[k].rowLabel != runs[0].rowLabel || runs[k].columnLabel != runs[0].columnLabel) {
            throw PlotError(paths[k] + " varies " + runs[k].rowLabel + " and " + runs[k].columnLabel + ", " + paths[0] +
                            " varies " + runs[0].rowLabel + " and " + runs[0].columnLabel +
                            ": only runs that vary the same two variables can be drawn together");
        }
    }
}

int plotResults(const PlotOptions& options) {
    std::vector<RunResults> runs;
    for (const std::string& path : options.resultsPaths) {
        runs.push_back(readResultsFile(path));
        sharpenRateConstantAxes(runs.back());
    }
    checkRunsMatch(runs, options.resultsPaths);
    for (std::size_t k = 0; k < runs.size(); ++k) {
        writeTextFile(outputPathsFor(options.resultsPaths[k]).csv, tidyCsv(runs[k]));
        for (const std::string& note : pictureNotes(runs[k])) {
            std::cerr << "flowchamber-plot: note: " << options.resultsPaths[k] << ": " << note << "\n";
        }
    }
    const OutputPaths outputs = picturePathsFor(options.resultsPaths);
    drawImage(runs, options, ImageFormat::svg, outputs.svg);
    if (options.png) drawImage(runs, options, ImageFormat::png, outputs.png);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    PlotOptions options;
    try {
        options = parsePlotOptions(arguments);
    } catch (const UsageError& error) {
        std::cerr << "flowchamber-plot: " << error.what() << " (see flowchamber-plot --help)\n";
        return exitUsage;
    }
    if (options.help || options.version) {
        std::cout << (options.help ? std::string(helpText()) : versionText()) << std::flush;
        return std::cout ? 0 : exitFailure;
    }
    try {
        return plotResults(options);
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "flowchamber-plot: " << error.what() << "\n";
        return exitFailure;
    }
}
