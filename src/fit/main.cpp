// flowchamber-fit: the rate constants that explain chamber measurements, with their uncertainty.

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/fit_config.hpp>
#include <flowchamber/fitting/fit_error.hpp>
#include "fit_options.hpp"
#include "fit_picture.hpp"
#include <flowchamber/fitting/measurements.hpp>
#include <flowchamber/fitting/results.hpp>
#include <flowchamber/gnuplot/gnuplot_error.hpp>
#include <flowchamber/gnuplot/gnuplot_runner.hpp>
#include <flowchamber/textio/command_line.hpp>
#include <flowchamber/textio/output_checks.hpp>
#include <flowchamber/textio/output_file.hpp>
#include <flowchamber/textio/tool_main.hpp>

namespace {

using namespace flowchamber;
using namespace flowchamber::fit;

// A fit that was made and written, but is not sound: its files carry the status.
constexpr int exitUnsound = 3;
constexpr int exitInterrupted = 130;

class OutputError : public std::runtime_error {
public:
    explicit OutputError(const std::string& line) : std::runtime_error(line) {}
};

// Ctrl+C, SIGTERM (kill, a batch system's time limit) and SIGHUP (the terminal closed). During the
// fit nothing has been written yet: the line is said and the program ends at once, from the
// handler. While the results are written, a signal only sets a flag, also when it comes again, and
// the files are given their names only if it is not set, so that they are replaced all three or
// not at all and no temporary file is left behind.
char interruptedDuringFit[512];
std::size_t interruptedDuringFitLength = 0;
std::atomic<int> interruptedWhileWriting{0};

const char* signalWords(int signal) {
    return signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "Ctrl+C";
}
int statusOf(int signal) { return signal == SIGTERM ? 143 : signal == SIGHUP ? 129 : exitInterrupted; }

extern "C" void stopFit(int signal) {
    static const char lead[] = "flowchamber-fit: stopped by ";
    const char* words = signalWords(signal);
    [[maybe_unused]] ssize_t said = ::write(STDERR_FILENO, lead, sizeof lead - 1);
    said = ::write(STDERR_FILENO, words, std::strlen(words));
    said = ::write(STDERR_FILENO, interruptedDuringFit, interruptedDuringFitLength);
    ::_exit(statusOf(signal));
}

extern "C" void noteInterrupt(int signal) {
    int none = 0;
    interruptedWhileWriting.compare_exchange_strong(none, signal);
}

void handleSignals(void (*handler)(int)) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // While the handler that ends the program runs, the other signals wait.
        for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
        sigaction(signal, &action, nullptr);
    }
}

void stopFitOnInterrupt(const std::string& prefix) {
    const std::string line = " before the results were written; nothing was written (" + prefix + ".fit.* are left as they were)\n";
    interruptedDuringFitLength = std::min(line.size(), sizeof interruptedDuringFit);
    std::memcpy(interruptedDuringFit, line.data(), interruptedDuringFitLength);
    handleSignals(stopFit);
}

struct Interrupted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int runFit(const FitOptions& options) {
    // From the start: reading a large measurements file takes seconds too.
    stopFitOnInterrupt(outputPrefixOf(options));
    const FitRequest request = fitRequestFromFiles(options.configPath, options.measurementsPath,
                                                   FitOverrides{options.starts, options.threads, options.idaCheck});
    const FitSettings& settings = request.settings;
    const MeasurementSet& data = request.data;

    // A folder that cannot take the results is found before the fit, not after it, and so is an
    // output that is one of the inputs (through any name or link), which the fit would replace.
    const std::string prefix = outputPrefixOf(options);
    checkOutputPlaces({{{prefix + ".fit.json", prefix + ".fit.csv", prefix + ".fit.svg", prefix + ".fit.png"},
                        "the output prefix " + prefix,
                        "--out-prefix"}},
                      {{options.configPath, "the run config"},
                       {options.measurementsPath, "the measurements file"},
                       {request.dataFile, "the DATA.TXT of the run config"}});
    std::cout << "fitting " << settings.free.size() << " constant" << (settings.free.size() == 1 ? "" : "s") << " to "
              << data.rows.size() << " measurements from " << settings.starts << " starts ..." << std::endl;
    for (const std::string& note : data.notes) std::cout << "note: " << note << "\n";
    const FitResult result = fitMeasurements(settings, data);
    std::cout << "\n" << resultTable(result, data) << "forward runs: " << result.forwardRuns << "\n\n" << std::flush;
    if (result.idaCheck && !(result.idaCheck->largestRelativeDifference <= 1e-4))
        std::cerr << "flowchamber-fit: warning: the refit with IDA differs from the exact-step estimate by "
                  << result.idaCheck->largestRelativeDifference << " (relative), more than 1e-4\n";

    // The three files are written under temporary names and take their names together when all
    // are whole, so that a reader never finds a new JSON beside an old picture, or half a file.
    handleSignals(noteInterrupt);
    try {
        OutputFile json(prefix + ".fit.json"), csv(prefix + ".fit.csv"), svg(prefix + ".fit.svg");
        std::unique_ptr<OutputFile> png = options.png ? std::make_unique<OutputFile>(prefix + ".fit.png") : nullptr;
        json.write(resultJson(result, data, settings));
        csv.write(resultCsv(result, data));
        const std::vector<FittedCurve> curves = fittedCurves(settings, data, result);
        std::vector<OutputFile*> pictures = {&svg};
        if (png) pictures.push_back(png.get());
        for (OutputFile* picture : pictures) {
            const bool asSvg = picture == &svg;
            gnuplot::runGnuplot(options.gnuplotProgram,
                                fitPictureScript(data, result, curves, picture->pathWritten(),
                                                 asSvg ? gnuplot::ImageFormat::svg : gnuplot::ImageFormat::png));
            if (interruptedWhileWriting.load() != 0)
                throw Interrupted(std::string("stopped by ") + signalWords(interruptedWhileWriting.load()) +
                                  " before the results were written");
            if (picture->replacedOnCommit() &&
                !gnuplot::pictureIsWhole(picture->pathWritten(), asSvg ? gnuplot::PictureKind::svg : gnuplot::PictureKind::png))
                throw OutputError(options.gnuplotProgram + " did not write the whole picture " + picture->name() +
                                  " (a full disk or a file size limit?); free some space or give another --out-prefix (earlier " +
                                  prefix + ".fit.* files are kept)");
        }
        std::vector<OutputFile*> files = {&json, &csv, &svg};
        if (png) files.push_back(png.get());
        for (OutputFile* file : files) {
            file->commit();
            std::cout << "wrote " << file->name() << "\n";
        }
        std::cout << std::flush;
    } catch (const OutputFileError& error) {
        throw OutputError(std::string(error.what()) + "; free some space or give another --out-prefix (earlier " + prefix +
                          ".fit.* files are kept)");
    } catch (const gnuplot::GnuplotError&) {
        if (interruptedWhileWriting.load() != 0)
            throw Interrupted(std::string("stopped by ") + signalWords(interruptedWhileWriting.load()) + " while the picture was drawn");
        throw;
    }
    // Written with its status, an unsound fit still ends the program with a status of its own, so
    // that no script takes it for a sound one.
    if (const std::optional<std::string> unsound = unsoundFitLine(result)) {
        std::cerr << "flowchamber-fit: " << *unsound << " (the files carry \"status\": \"" << fitStatusToString(result.status)
                  << "\")\n";
        return exitUnsound;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return toolMain<FitOptions>("flowchamber-fit", argc, argv, parseFitOptions, fitHelpText(), fitVersionText(),
                                [](const FitOptions& options) {
                                    try {
                                        return runFit(options);
                                    } catch (const Interrupted& stop) {
                                        std::cout.flush();
                                        std::cerr << "flowchamber-fit: " << stop.what() << "; nothing was written ("
                                                  << outputPrefixOf(options) << ".fit.* are left as they were)\n";
                                        return statusOf(interruptedWhileWriting.load());
                                    }
                                });
}
