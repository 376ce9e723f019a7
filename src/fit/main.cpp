// flowchamber-fit: the rate constants that explain chamber measurements, with their uncertainty.

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <flowchamber/fit/fit.hpp>
#include <flowchamber/fit/fit_config.hpp>
#include <flowchamber/fit/fit_error.hpp>
#include <flowchamber/fit/fit_options.hpp>
#include <flowchamber/fit/fit_picture.hpp>
#include <flowchamber/fit/measurements.hpp>
#include <flowchamber/fit/results.hpp>
#include <flowchamber/plot/gnuplot_runner.hpp>

namespace {

using namespace flowchamber;
using namespace flowchamber::fit;

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

class OutputError : public std::runtime_error {
public:
    explicit OutputError(const std::string& line) : std::runtime_error(line) {}
};

void writeTextFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) throw OutputError("cannot write " + path.string() + ": " + std::strerror(errno) + "; check the --out-prefix folder");
    std::cout << "wrote " << path.string() << "\n" << std::flush;
}

int runFit(const FitOptions& options) {
    const RunConfig config = readRunConfigFile(options.configPath, fitConfigRules());
    FitSettings settings = fitSettingsOf(config);
    if (options.starts) settings.starts = *options.starts;
    if (options.threads) settings.threads = *options.threads;
    if (options.idaCheck) settings.checkWithIda = true;
    const MeasurementSet data =
        readMeasurementsFile(options.measurementsPath, MeasurementRules{config.totalTime, config.base.rates.hasTransmigration});

    // A folder that cannot take the results is found before the fit, not after it.
    const std::string prefix = outputPrefixOf(options);
    const std::filesystem::path folder = std::filesystem::path(prefix).parent_path();
    std::error_code folderError;
    if (!folder.empty() && !std::filesystem::is_directory(folder, folderError))
        throw OutputError("the folder " + folder.string() + " of the output prefix " + prefix +
                          " does not exist; create it or give another --out-prefix");
    std::cout << "fitting " << settings.free.size() << " constant" << (settings.free.size() == 1 ? "" : "s") << " to "
              << data.rows.size() << " measurements from " << settings.starts << " starts ..." << std::endl;
    const FitResult result = fitMeasurements(settings, data);
    if (!result.flags.empty() && !options.allowFlagged) {
        std::string flags;
        for (const std::string& flag : result.flags) flags += (flags.empty() ? "" : "; ") + flag;
        throw FitError("the best fit gives model values that cannot be trusted (" + flags +
                       "); keep the constants within the stable ranges (bounds in [fit]), or rerun with --allow-flagged "
                       "to see the fit anyway");
    }
    std::cout << "\n" << resultTable(result, data) << "forward runs: " << result.forwardRuns << "\n\n" << std::flush;
    if (result.idaCheck && !(result.idaCheck->largestRelativeDifference <= 1e-4))
        std::cerr << "flowchamber-fit: warning: the refit with IDA differs from the exact-step estimate by "
                  << result.idaCheck->largestRelativeDifference << " (relative), more than 1e-4\n";

    writeTextFile(prefix + ".fit.json", resultJson(result));
    writeTextFile(prefix + ".fit.csv", resultCsv(result, data));
    const std::string svg = prefix + ".fit.svg";
    plot::runGnuplot(options.gnuplotProgram, fitPictureScript(data, fittedCurves(settings, data, result), svg));
    std::error_code error;
    if (std::filesystem::file_size(svg, error) == 0 || error)
        throw OutputError(options.gnuplotProgram + " did not write " + svg);
    std::cout << "wrote " << svg << "\n" << std::flush;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    FitOptions options;
    try {
        options = parseFitOptions(arguments);
    } catch (const FitUsageError& error) {
        std::cerr << "flowchamber-fit: " << error.what() << " (see flowchamber-fit --help)\n";
        return exitUsage;
    }
    if (options.help || options.version) {
        std::cout << (options.help ? std::string(fitHelpText()) : fitVersionText()) << std::flush;
        return std::cout ? 0 : exitFailure;
    }
    quietSolverLog();
    try {
        return runFit(options);
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "flowchamber-fit: " << error.what() << "\n";
        return exitFailure;
    }
}
