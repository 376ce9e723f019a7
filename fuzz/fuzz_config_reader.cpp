// Fuzz target: the run config reader on any text a user can save as a config, as the sweep tool
// reads it, as the fit tool reads it and as the design tool reads it.
//
// Input: the first byte chooses the rules (even: the sweep's, with [sweep]; odd: the fit's, with
// [fit] then turned into fit settings, and with its second bit set as well the design's, with
// [fit] and [design] turned into design settings); the rest is the TOML text. A config is either turned into
// validated run settings, or refused with a ConfigError: one printable line that starts with the
// file's name and names the key or the line. Anything else that escapes, and every memory fault
// or undefined behaviour, is a finding. A DATA.TXT of the example chamber lies next to the
// config, so that data_file = "DATA.TXT" is read too.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <flowchamber/fitting/design.hpp>
#include <flowchamber/fitting/fit_config.hpp>
#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/runconfig/run_config.hpp>

namespace {

using namespace flowchamber;

constexpr const char* fileName = "fuzz run.toml";

void require(bool condition) {
    if (!condition) std::abort();
}

void checkIsOnePrintableLine(const std::string& line) {
    require(!line.empty());
    for (const char c : line) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
}

// A refusal names the file first, then the line or the key it is about.
void checkRefusal(const ConfigError& error) {
    const std::string line = error.what();
    checkIsOnePrintableLine(line);
    require(line.rfind(fileName, 0) == 0);
    require(error.file == fileName);
    require(error.line > 0 || !error.key.empty());
    if (error.line > 0) require(line.find(" line " + std::to_string(error.line) + ": ") != std::string::npos);
    if (!error.key.empty()) require(line.find(error.key) != std::string::npos);
}

bool isFiniteAbove(double value, double least) { return std::isfinite(value) && value > least; }

// What the rest of the program relies on in a config the reader accepted.
void checkAccepted(const RunConfig& config, bool sweepAllowed) {
    require(config.fileName == fileName);
    require(isFiniteAbove(config.totalTime, 0.0));
    if (config.times) {
        require(!config.times->empty());
        for (double t : *config.times) require(std::isfinite(t) && t >= 0.0 && t <= config.totalTime);
    } else {
        require(dialogueRecordedSteps(config.base).size() == 10);
    }
    require(!config.positions.empty());
    for (int g : config.positions) require(g >= 1 && g <= 11);
    require(config.coupling.steps >= 1 && config.coupling.maxSteps >= 1);
    require(isFiniteAbove(config.coupling.tolerance, 0.0));
    if (!sweepAllowed) require(config.sweep.empty());
    double points = 1.0;
    for (const SweptParameter& swept : config.sweep) {
        require(!swept.values.empty());
        for (double v : swept.values) require(std::isfinite(v) && v >= 0.0);
        points *= static_cast<double>(swept.values.size());
    }
    require(points <= 1e9);
    const Chamber& c = config.base.chamber;
    for (double v : {c.halfHeight, c.width, c.length, c.viscosity, c.cellRadius, c.microvilliLength})
        require(isFiniteAbove(v, 0.0));
    require(c.cellDensity > c.mediumDensity);
    require(c.maxOccupiedFraction > 0.0 && c.maxOccupiedFraction <= 1.0);
    require(isFiniteAbove(config.base.derived.settlingVelocity, 0.0));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A private working folder with a DATA.TXT beside the config.
    char folder[] = "/tmp/flowchamber-fuzz-config-XXXXXX";
    require(mkdtemp(folder) != nullptr);
    std::filesystem::current_path(folder);
    std::ofstream("DATA.TXT", std::ios::binary) << "0.005\n1.0\n2.0\n1.0\n1.077\n1.000\n4.25\n0.35\n0.55\n";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool forFit = (data[0] & 1U) != 0;
    const bool forDesign = forFit && (data[0] & 2U) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        const RunConfig config = readRunConfig(text, fileName,
                                               forDesign ? fit::designConfigRules() : forFit ? fit::fitConfigRules() : ConfigRules{});
        checkAccepted(config, !forFit);
        if (forDesign) {
            // What the design relies on in a [design] table the reader accepted.
            const fit::DesignSettings design = fit::designSettingsOf(config);
            require(!design.flows.empty() && !design.times.empty() && !design.positions.empty() && !design.states.empty());
            for (double t : design.times) require(std::isfinite(t) && t > 0.0 && t <= config.totalTime * (1.0 + 1e-12));
            for (double x : design.positions) require(gridPointAt(x).has_value() && *gridPointAt(x) > 1);
            require(isFiniteAbove(design.areaMm2, 0.0));
            require(design.budgetSize ? *design.budgetSize >= 1 : design.criterion == fit::CriterionKind::target);
            for (const auto& [constant, target] : design.targets) require(isFiniteAbove(target, 0.0));
            for (const auto& [constant, box] : design.box) require(box.lower > 0.0 && box.upper > box.lower);
        } else if (forFit) {
            const fit::FitSettings settings = fit::fitSettingsOf(config);
            require(!settings.free.empty());
            require(settings.starts >= 1);
        }
    } catch (const ConfigError& error) {
        checkRefusal(error);
    }
    return 0;
}
