// flowchamber-count: the rolling and firmly adherent cells in the tracks of fields of view, counted
// at given times of flow, as the measurements that flowchamber-fit reads.

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <flowchamber/counting/counting.hpp>
#include <flowchamber/runconfig/config_error.hpp>
#include <flowchamber/textio/command_line.hpp>
#include <flowchamber/textio/output_checks.hpp>
#include <flowchamber/textio/output_file.hpp>
#include <flowchamber/textio/tool_main.hpp>
#include <flowchamber/tracks/tracks.hpp>

#include "count_options.hpp"
#include "count_picture.hpp"

namespace {

using namespace flowchamber;
using namespace flowchamber::count;


class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text + " ";
}

int runCount(const CountOptions& options) {
    const counting::CountPlan plan = counting::readCountPlanFile(options.fieldsPath);
    struct Output {
        std::string path, what, option;
    };
    std::vector<Output> outputs = {{countsPathOf(options), "the counts", "--out"}};
    if (!options.tracksOutPath.empty()) outputs.push_back({options.tracksOutPath, "the tracks' states", "--tracks-out"});
    if (!options.picturePath.empty()) outputs.push_back({options.picturePath, "the picture", "--picture"});
    // Found before the tracks are read, which may take a while.
    std::vector<OutputGroup> places;
    for (const Output& out : outputs) places.push_back({{out.path}, out.what + " " + out.path, out.option});
    std::vector<NamedInput> inputs = {{options.fieldsPath, "the fields file"}};
    for (const counting::FieldOfView& f : plan.fields)
        for (const std::string& file : f.trackFiles) inputs.push_back({file, "the tracks file"});
    checkOutputPlaces(places, inputs);

    std::vector<tracks::TrackSet> sets;
    for (const counting::FieldOfView& f : plan.fields) {
        std::cout << "reading " << f.name << " ..." << std::flush;
        try {
            sets.push_back(tracks::readTrackFiles(f.trackFiles, f.calibration));
        } catch (...) {
            // The stop goes to the error stream; on a terminal it must not follow "reading ...".
            std::cout << "\n" << std::flush;
            throw;
        }
        std::cout << " " << sets.back().tracks.size() << " tracks\n" << std::flush;
    }
    const counting::CountResult result = counting::countTracks(plan, std::move(sets));
    std::cout << "\n";
    for (const std::string& line : counting::ruleLines(result)) std::cout << line << "\n";
    std::cout << "\n" << padded("field", 12) << padded("time_s", 10) << padded("rolling", 9) << padded("adherent", 9) << "free\n";
    for (std::size_t k = 0; k < result.fields.size(); ++k)
        for (const counting::FieldCount& c : result.fields[k].counts) {
            char time[32];
            std::snprintf(time, sizeof time, "%g", c.time);
            std::cout << padded(plan.fields[k].name, 12) << padded(time, 10) << padded(std::to_string(c.rolling), 9)
                      << padded(std::to_string(c.adherent), 9) << c.free << "\n";
        }
    std::cout << "\n" << std::flush;

    // The files are written under temporary names and take their names together once all are
    // whole. Ctrl+C meanwhile waits until they have (a moment), so none is left half written.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &before);
    try {
        std::vector<std::unique_ptr<OutputFile>> files;
        for (const Output& out : outputs) files.push_back(std::make_unique<OutputFile>(out.path));
        files[0]->write(counting::measurementsCsv(result));
        std::size_t next = 1;
        if (!options.tracksOutPath.empty()) files[next++]->write(counting::tracksCsv(result));
        if (!options.picturePath.empty()) files[next++]->write(countPictureSvg(result));
        for (const auto& file : files) file->commit();
        for (const auto& file : files) std::cout << "wrote " << file->name() << "\n";
    } catch (const OutputFileError& error) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        throw OutputError(std::string(error.what()) + "; free some space or give another name (earlier files are kept)");
    }
    std::cout << std::flush;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return toolMain<CountOptions>("flowchamber-count", argc, argv, parseCountOptions, countHelpText(), countVersionText(),
                                  runCount);
}
