#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/engine_names.hpp>
#include <flowchamber/model/run_parameters.hpp>
#include <flowchamber/runconfig/config_error.hpp>
#include <flowchamber/runconfig/extra_table.hpp>

namespace flowchamber {

// Sets a parameter in the conditions from its value in the config's units (dyn/cm^2, micro-metre/s,
// million cells/ml, /m, /s, s) and derives the flow quantities again. A transmigration time switches
// transmigration on.
void setRunParameter(Conditions& conditions, RunParameter parameter, double configValue);


// How often per time step the populations exchange cells. The dialogue program exchanges once per
// time step; "auto" doubles the exchanges per sweep point until the reported values change by less
// than the tolerance (relative) between k and 2k exchanges, or the limit is reached.
struct CouplingSettings {
    bool automatic = true;
    std::int32_t steps = 1;     // the fixed number when not automatic
    double tolerance = 1e-3;    // auto only
    std::int32_t maxSteps = 64; // auto only
};

// The grid along the chamber the equations are solved on. The dialogue program's 11 points err by
// 5 to 15 percent against the continuous equations; a fixed finer grid of n points (n - 1 a multiple
// of 10) errs less, and "auto" runs grids of 11, 21, 41 ... points, extrapolates successive ones and
// stops once two extrapolations differ by less than the tolerance (relative to the largest value of
// each kind of density) or at the finest grid allowed.
struct GridSettings {
    bool automatic = true;
    std::int32_t gridPoints = 11;    // fixed grid
    double tolerance = 1e-3;      // auto only
    std::int32_t maxGridPoints = 321; // auto only: the finest grid tried
};

// One swept parameter and its values in the config's units, in the order given.
struct SweptParameter {
    RunParameter parameter = RunParameter::Theta_fr;
    std::vector<double> values;
};

// A validated run config. The chamber, flow and rate constants are in SI in `base` (with the
// derived quantities filled in), as the model's converters make them, so that a config that mirrors
// a dialogue run gets the same numbers to the last digit. A parameter that is swept takes its first
// swept value in `base`.
struct RunConfig {
    std::string fileName;
    std::string dataFile; // the DATA.TXT that data_file names, as found from here; empty with [chamber]
    Conditions base;
    // Each parameter in the config's units as given (or its first swept value); NaN for a
    // transmigration time when adherent cells do not transmigrate, and for a parameter that the
    // rules let the config leave out and that it left out.
    std::array<double, runParameterCount> baseValues{};
    std::array<bool, runParameterCount> given{}; // given in [flow] or [rates]
    // [flow] flow_rate_ml_per_min as given, in place of the shear stress: the shear stress in
    // baseValues (and base) is then the one it makes in this chamber (shearStressOfFlowRate).
    std::optional<double> flowRate;

    double totalTime = 0.0;                  // s
    std::optional<std::vector<double>> times; // [run] times_s; none: the dialogue's ten recorded times
    std::vector<int> positions;               // [run] positions as grid points (1 = inlet ... 11 = outlet)
    CouplingSettings coupling;
    GridSettings grid;
    std::optional<Engine> engine;              // [run] engine, if given; the sweep tool's --engine overrides it
    Arithmetic arithmetic = Arithmetic::exact; // [run] arithmetic (the exact engine only); --fast-math sets fast
    // [sweep] in the order of the file; the last one turns fastest.
    std::vector<SweptParameter> sweep;
    // The tables the rules pass back unread, by name.
    std::map<std::string, ExtraTable, std::less<>> extras;

    double baseValue(RunParameter p) const { return baseValues[static_cast<std::size_t>(p)]; }
};

// The [flow] key of the pump's flow rate, ml/min, which a config (or a measurement) may give in
// place of the shear stress.
inline constexpr std::string_view flowRateKey = "flow_rate_ml_per_min";

// What a program accepts beyond the common sections [chamber] (or data_file), [flow], [rates] and [run].
struct ConfigRules {
    bool sweepAllowed = true;                  // [sweep]
    std::vector<std::string> extraTables;      // tables passed back unread, e.g. "fit"; an array of tables
                                               // ([[field]]) comes back with its index ("0.tracks")
    std::vector<std::string> omittableKeys;    // keys of [flow] and [rates] that may be left out
    std::string sweepRefusal = "this program does not sweep; remove [sweep]";
    // Whether [run] total_time_s is needed (a program that runs no model, such as the counting of
    // tracks, needs none; its total time is then 0 and the time stepping is not checked).
    bool runRequired = true;
};

// Reads and checks a run config. `fileName` names the file in messages; a data_file is looked for
// next to it. Throws ConfigError, whose what() is one line naming the file, the key and what to do.
RunConfig readRunConfig(std::string_view tomlText, std::string_view fileName, const ConfigRules& rules = {});

// The same for a file on disk; a file that cannot be read is a ConfigError too.
RunConfig readRunConfigFile(const std::string& path, const ConfigRules& rules = {});

// The dialogue records at ten time steps, j * (steps / 10), j = 1 ... 10, when it sweeps the time.
// These steps for the config's chamber and total time.
std::vector<std::int32_t> dialogueRecordedSteps(const Conditions& conditions);

// The time of flow at the end of a time step, s, as the dialogue prints it.
double timeAtStepEnd(const Conditions& conditions, std::int32_t step);

} // namespace flowchamber
