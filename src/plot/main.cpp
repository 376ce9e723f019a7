// flowchamber-plot: a tidy CSV and plots of the tables of one results file.

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <flowchamber/plot/gnuplot_runner.hpp>
#include <flowchamber/plot/gnuplot_script.hpp>
#include <flowchamber/plot/plot_error.hpp>
#include <flowchamber/plot/plot_options.hpp>
#include <flowchamber/plot/rate_constant_axes.hpp>
#include <flowchamber/plot/results_parser.hpp>
#include <flowchamber/plot/tidy_csv.hpp>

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

void drawImage(const RunResults& results, const PlotOptions& options, ImageFormat format,
               const std::filesystem::path& path) {
    runGnuplot(options.gnuplotProgram, gnuplotScript(results, {format, path.string()}));
    std::error_code error;
    if (std::filesystem::file_size(path, error) == 0 || error) {
        throw PlotError(options.gnuplotProgram + " did not write " + path.string());
    }
    std::cout << "wrote " << path.string() << "\n";
}

int plotResults(const PlotOptions& options) {
    RunResults results = readResultsFile(options.resultsPath);
    sharpenRateConstantAxes(results);
    const OutputPaths outputs = outputPathsFor(options.resultsPath);
    writeTextFile(outputs.csv, tidyCsv(results));
    drawImage(results, options, ImageFormat::svg, outputs.svg);
    if (options.png) drawImage(results, options, ImageFormat::png, outputs.png);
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
    if (options.help) {
        std::cout << helpText();
        return 0;
    }
    try {
        return plotResults(options);
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "flowchamber-plot: " << error.what() << "\n";
        return exitFailure;
    }
}
