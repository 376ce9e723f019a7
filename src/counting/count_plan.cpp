// FIELDS.toml: the chamber and the flow as the run configs give them, read by the run config
// reader itself, then [count] and the [[field]] tables.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include <flowchamber/counting/counting.hpp>

#include "number_text.hpp"
#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/runconfig/run_config.hpp>
#include <flowchamber/textio/input_file.hpp>

namespace flowchamber::counting {

namespace {

using detail::shortest;
using detail::shown;

ConfigRules countRules() {
    ConfigRules rules;
    rules.sweepAllowed = false;
    rules.sweepRefusal = "counting sweeps nothing; remove [sweep] (fields at other flows set their own flow keys)";
    rules.extraTables = {"count", "field"};
    rules.runRequired = false;
    for (int k = 0; k < runParameterCount; ++k) rules.omittableKeys.emplace_back(keyOf(static_cast<RunParameter>(k)));
    return rules;
}

// The [[field]] entries of one field, as a table of its own named "field N" in messages.
std::vector<ExtraTable> fieldTables(const ExtraTable& all) {
    std::map<std::size_t, ExtraTable> fields;
    for (const auto& [key, value] : all.entries) {
        const std::size_t dot = key.find('.');
        std::size_t index = 0;
        std::from_chars(key.data(), key.data() + dot, index);
        ExtraTable& field = fields[index];
        field.name = "field " + std::to_string(index + 1);
        field.fileName = all.fileName;
        field.line = field.line == 0 ? value.line : std::min(field.line, value.line);
        field.entries.emplace(key.substr(dot + 1), value);
    }
    std::vector<ExtraTable> out;
    for (auto& [index, field] : fields) out.push_back(std::move(field));
    return out;
}

double positive(const ExtraTable& table, std::string_view key) {
    const double value = table.number(key);
    if (!(value > 0.0)) throw table.error(key, shortest(value) + " is not allowed; give a number greater than 0");
    return value;
}

std::optional<double> optionalPositive(const ExtraTable& table, std::string_view key) {
    if (!table.has(key)) return std::nullopt;
    return positive(table, key);
}

} // namespace

double defaultRollingSpeedMax(const Chamber& chamber, double shearStress) {
    // Half the speed of a free cell carried through the contact band, U2, in um/s: a cell that
    // interacts with the floor moves at well under it, one that does not at about it.
    return contactBandVelocityOf(chamber, shearRateOf(shearStress, chamber.viscosity)) * 1e6 / 2.0;
}

double defaultAdherentDisplacement(const Chamber& chamber) { return chamber.cellRadius * 1e6; }

CountPlan readCountPlan(std::string_view tomlText, std::string_view fileName) {
    const RunConfig config = readRunConfig(tomlText, fileName, countRules());
    CountPlan plan;
    plan.fileName = config.fileName;
    plan.chamber = config.base.chamber;
    for (int k = 0; k < runParameterCount; ++k) {
        const auto p = static_cast<RunParameter>(k);
        if (tableOf(p) == "rates" && config.given[static_cast<std::size_t>(k)])
            throw ConfigError(plan.fileName, 0, "[rates] " + std::string(keyOf(p)),
                              "counting uses no rate constants; remove [rates] (they belong in the fit's run config)");
    }
    if (config.totalTime > 0.0)
        throw ConfigError(plan.fileName, 0, "[run]", "counting runs no model; remove [run] and give the times in [count] times_s");

    const auto countTable = config.extras.find("count");
    if (countTable == config.extras.end())
        throw ConfigError(plan.fileName, 0, "[count]", "is missing; give [count] times_s, the times of flow at which to count");
    const ExtraTable& count = countTable->second;
    count.refuseUnknown({"times_s", "window_s", "adherent_displacement_um", "rolling_speed_max_um_per_s"});
    plan.times = count.numbers("times_s");
    if (const auto at = count.entries.find("times_s"); at != count.entries.end()) plan.timesLine = at->second.line;
    if (plan.times.empty()) throw count.error("times_s", "is an empty list; give at least one time of flow");
    for (const double t : plan.times)
        if (!(t >= 0.0)) throw count.error("times_s", shortest(t) + " s is not a time of flow; give times of 0 s or more");
    if (!std::is_sorted(plan.times.begin(), plan.times.end()) ||
        std::adjacent_find(plan.times.begin(), plan.times.end()) != plan.times.end())
        throw count.error("times_s", "the times must rise, each once; sort them");

    const auto fieldList = config.extras.find("field");
    if (fieldList == config.extras.end() || fieldList->second.entries.empty())
        throw ConfigError(plan.fileName, 0, "[[field]]", "is missing; give one [[field]] per field of view, with its tracks");
    const std::filesystem::path folder = std::filesystem::path(plan.fileName).parent_path();
    const double lengthCm = plan.chamber.length * 100.0;

    const auto flowValue = [&](RunParameter p) -> std::optional<double> {
        const double v = config.baseValue(p);
        return std::isnan(v) ? std::nullopt : std::optional<double>(v);
    };
    for (const ExtraTable& f : fieldTables(fieldList->second)) {
        f.refuseUnknown({"name", "tracks", "x_star", "x_cm", "start_time_s", "area_mm2", "replicate", "um_per_pixel",
                         "s_per_frame", "window_s", "adherent_displacement_um", "rolling_speed_max_um_per_s",
                         "shear_stress_dyn_per_cm2", "rolling_velocity_um_per_s", "inlet_concentration_million_per_ml",
                         "flow_rate_ml_per_min"});
        FieldOfView field;
        field.line = f.line;
        field.name = f.optionalText("name").value_or(f.name);
        if (!f.has("tracks"))
            throw f.error("tracks", "is missing; give the field's tracks file, or [spots, edges] files of TrackMate");
        for (const std::string& file : f.texts("tracks")) {
            const std::filesystem::path path(file);
            field.trackFiles.push_back(path.is_absolute() || folder.empty() ? file : (folder / path).string());
        }
        if (field.trackFiles.empty()) throw f.error("tracks", "is an empty list; give the field's tracks file");

        if (f.has("x_star") == f.has("x_cm"))
            throw f.error(f.has("x_star") ? "x_star" : "x_cm",
                          f.has("x_star") ? "is given beside x_cm; give the position once"
                                          : "is missing; give x_star (0.1 ... 1) or x_cm, the distance from the inlet");
        const bool byCm = f.has("x_cm");
        const double x = byCm ? f.number("x_cm") / lengthCm : f.number("x_star");
        const std::optional<int> g = gridPointAt(x);
        if (!g || *g == 1) {
            const double nearest = std::clamp(std::round(x * 10.0) / 10.0, 0.1, 1.0);
            throw f.error(byCm ? "x_cm" : "x_star",
                          (byCm ? shortest(f.number("x_cm")) + " cm is x* = " + shortest(x) : "x* = " + shortest(x)) +
                              ", not one of the model's positions 0.1, 0.2 ... 1 that the fit compares with; give the "
                              "field's nearest one, x_star = " + shortest(nearest));
        }
        field.xStar = positionOfGridPoint(*g);
        field.startTime = f.optionalNumber("start_time_s").value_or(0.0);
        if (field.startTime < 0.0) throw f.error("start_time_s", "a time of flow below 0 s; give when the first frame was taken");
        field.areaMm2 = optionalPositive(f, "area_mm2");
        field.replicate = f.optionalText("replicate").value_or(field.name);
        field.calibration.umPerPixel = optionalPositive(f, "um_per_pixel");
        field.calibration.sPerFrame = optionalPositive(f, "s_per_frame");

        // The flow: the field's own keys, else [flow].
        const bool ownStress = f.has("shear_stress_dyn_per_cm2"), ownRate = f.has(flowRateKey);
        if (ownStress && ownRate)
            throw f.error(flowRateKey, "is given beside shear_stress_dyn_per_cm2; give the pump's flow rate or the wall "
                                       "shear stress, not both");
        if (ownRate) {
            field.flowRate = positive(f, flowRateKey);
            field.shearStress = shearStressOfFlowRate(plan.chamber, *field.flowRate);
        } else if (ownStress) {
            field.shearStress = positive(f, "shear_stress_dyn_per_cm2");
        } else if (const std::optional<double> tau = flowValue(RunParameter::shearStress)) {
            field.shearStress = *tau;
            field.flowRate = config.flowRate;
        } else {
            throw f.error("shear_stress_dyn_per_cm2",
                          "no shear stress for this field; give [flow] shear_stress_dyn_per_cm2 or flow_rate_ml_per_min, "
                          "or the field's own");
        }
        field.rollingVelocity = optionalPositive(f, "rolling_velocity_um_per_s");
        if (!field.rollingVelocity) field.rollingVelocity = flowValue(RunParameter::rollingVelocity);
        field.inletConcentration = optionalPositive(f, "inlet_concentration_million_per_ml");
        if (!field.inletConcentration) field.inletConcentration = flowValue(RunParameter::inletConcentration);

        // The rule: the field's own values, else [count]'s, else the defaults.
        const auto setting = [&](std::string_view key) -> std::optional<double> {
            if (f.has(key)) return positive(f, key);
            if (count.has(key)) return positive(count, key);
            return std::nullopt;
        };
        const std::optional<double> window = setting("window_s");
        const std::optional<double> displacement = setting("adherent_displacement_um");
        const std::optional<double> speed = setting("rolling_speed_max_um_per_s");
        field.rule.windowS = window.value_or(defaultWindowS);
        field.windowFrom = window ? "given" : "default";
        field.rule.adherentDisplacementUm = displacement.value_or(defaultAdherentDisplacement(plan.chamber));
        field.displacementFrom = displacement ? "given" : "default: the cell radius";
        field.rule.rollingSpeedMaxUmPerS = speed.value_or(defaultRollingSpeedMax(plan.chamber, field.shearStress));
        field.speedFrom = speed ? "given"
                                : "default: half of U2, the speed of a free cell in the contact band at " +
                                      shown(field.shearStress) + " dyn/cm^2";
        plan.fields.push_back(std::move(field));
    }
    return plan;
}

CountPlan readCountPlanFile(const std::string& path) {
    std::string text;
    try {
        InputFile in(path);
        text = in.readAll(std::size_t{16} << 20);
    } catch (const InputFileError& error) {
        const bool opened = error.kind != InputFileError::Kind::cannotOpen;
        throw ConfigError(path, 0, "", std::string(opened ? "cannot be read: it " : "") + error.what() +
                                           "; give the path of a fields file (FIELDS.toml)");
    }
    return readCountPlan(text, path);
}

} // namespace flowchamber::counting
