// flowchamber-design: which measurements pin the rate constants down, before the lab makes them.

#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <flowchamber/fitting/design.hpp>
#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/gnuplot/gnuplot_runner.hpp>
#include <flowchamber/textio/command_line.hpp>
#include <flowchamber/textio/output_checks.hpp>
#include <flowchamber/textio/output_file.hpp>
#include <flowchamber/textio/tool_main.hpp>

#include "design_options.hpp"
#include "design_picture.hpp"
#include "design_progress_lines.hpp"

namespace {

using namespace flowchamber;
using namespace flowchamber::design;

constexpr int exitNotMet = 3;

class OutputError : public std::runtime_error {
public:
    explicit OutputError(const std::string& line) : std::runtime_error(line) {}
};

int runDesign(const DesignOptions& options) {
    fit::DesignRequest request = fit::designRequestFromFiles(options.configPath, options.fromFit, options.measurements);
    if (options.threads) request.settings.fit.threads = *options.threads;

    // A folder that cannot take the results is found before the design is made, and so is an
    // output that would replace one of the inputs.
    const std::string prefix = outputPrefixOf(options);
    std::vector<NamedInput> inputs = {{options.configPath, "the run config"}, {request.dataFile, "the DATA.TXT of the run config"}};
    if (options.fromFit) inputs.push_back({*options.fromFit, "the fit's JSON"});
    if (options.measurements) inputs.push_back({*options.measurements, "the measurements file"});
    checkOutputPlaces({{{prefix + ".design.csv", prefix + ".design.json", prefix + ".design.svg", prefix + ".design.png"},
                        "the output prefix " + prefix,
                        "--out-prefix"}},
                      inputs);

    std::cout << "scoring the candidates by their expected information about " << request.settings.fit.free.size()
              << " constant" << (request.settings.fit.free.size() == 1 ? "" : "s") << " ..." << std::endl;
    // On stderr, so that the table and the files are the same with progress or without; shown at a
    // terminal, or with --progress, as flowchamber-sweep shows its own.
    DesignProgressLines progress(std::cerr, request.settings);
    const bool showProgress = options.progress || isatty(STDERR_FILENO) != 0;
    const fit::DesignResult result = fit::designExperiment(request, showProgress ? &progress : nullptr);
    std::cout << "\n" << fit::designTable(result) << "\n" << std::flush;

    // Written under temporary names and renamed together once all are whole.
    try {
        OutputFile csv(prefix + ".design.csv"), json(prefix + ".design.json"), svg(prefix + ".design.svg");
        std::unique_ptr<OutputFile> png = options.png ? std::make_unique<OutputFile>(prefix + ".design.png") : nullptr;
        csv.write(fit::designCsv(result));
        json.write(fit::designJson(result));
        std::vector<OutputFile*> pictures = {&svg};
        if (png) pictures.push_back(png.get());
        for (OutputFile* picture : pictures) {
            const bool asSvg = picture == &svg;
            gnuplot::runGnuplot(options.gnuplotProgram,
                                designPictureScript(result, picture->pathWritten(),
                                                    asSvg ? gnuplot::ImageFormat::svg : gnuplot::ImageFormat::png));
            if (picture->replacedOnCommit() &&
                !gnuplot::pictureIsWhole(picture->pathWritten(), asSvg ? gnuplot::PictureKind::svg : gnuplot::PictureKind::png))
                throw OutputError(options.gnuplotProgram + " did not write the whole picture " + picture->name() +
                                  " (a full disk or a file size limit?); free some space or give another --out-prefix (earlier " +
                                  prefix + ".design.* files are kept)");
        }
        std::vector<OutputFile*> files = {&csv, &json, &svg};
        if (png) files.push_back(png.get());
        for (OutputFile* file : files) {
            file->commit();
            std::cout << "wrote " << file->name() << "\n";
        }
        std::cout << std::flush;
    } catch (const OutputFileError& error) {
        throw OutputError(std::string(error.what()) + "; free some space or give another --out-prefix (earlier " + prefix +
                          ".design.* files are kept)");
    }
    // As flowchamber-fit does for a fit that is not sound: written, but a script that checks the
    // status does not take the plan for one that meets its targets.
    if (result.settings.criterion != fit::CriterionKind::target && !std::isfinite(result.proposedLoss)) {
        // A singular design leaves a combination of the constants that no count it adds moves: the
        // plan is the best of its size by the criterion, but the experiment would not estimate them.
        std::cerr << "flowchamber-design: the proposed design cannot pin down every free constant (the note above "
                     "names what it leaves); "
                  << prefix
                  << ".design.csv is only the best design of its size: add other states, times or flow conditions, "
                     "or free fewer constants\n";
        return exitNotMet;
    }
    if (result.settings.criterion == fit::CriterionKind::target && !result.targetMet) {
        // No budget helps a target on a combination of constants that no candidate count moves.
        if (!std::isfinite(result.proposedLoss)) {
            std::cerr << "flowchamber-design: the targets cannot be met by any number of these candidates: they leave a "
                         "constant named in a target not pinned down (the note above names the combination); "
                      << prefix
                      << ".design.csv is only the best design of its size: add other states, times or flow conditions, "
                         "or free fewer constants\n";
            return exitNotMet;
        }
        char loss[32];
        std::snprintf(loss, sizeof loss, "%.5g", result.proposedLoss);
        std::cerr << "flowchamber-design: the targets are not met within " << result.added
                  << (result.settings.budget == fit::BudgetKind::fields ? " fields" : " flow conditions")
                  << " (largest variance / target^2 " << loss << ", at most 1 meets them); " << prefix
                  << ".design.csv is the best design of that size: raise the budget (up to 100000), ask a larger standard error, "
                     "or add other candidates\n";
        return exitNotMet;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return toolMain<DesignOptions>("flowchamber-design", argc, argv, parseDesignOptions, designHelpText(),
                                   designVersionText(), runDesign);
}
