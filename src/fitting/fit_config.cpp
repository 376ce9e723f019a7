/*
 * Turns a config with a [fit] table, plus a measurements text, into a FitRequest, throwing an
 * error that names the offending key when a setting does not hold. Both fitRequestFrom functions
 * take the same path, one from files and one from text: the config is read under fitConfigRules,
 * fitSettingsOf translates it, the starts are checked, and the overrides are laid on top. The
 * measurements come last, because the rules for reading them are drawn from the config. No state
 * is kept between calls.
 */
#include <flowchamber/fitting/fit_config.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

#include <flowchamber/model/number_text.hpp>
#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber::fit {

namespace {

// Built from allRateConstants, so the names offered in an error follow the keys that exist.
std::string constantList() {
    std::string list;
    for (const RateConstant r : allRateConstants) list += (list.empty() ? "" : ", ") + std::string(keyOf(r));
    return list;
}

// The key is the [fit] entry in which the name stood, so the error points there; the name itself
// is only quoted in the message.
RateConstant constantNamed(const ExtraTable& fit, std::string_view key, const std::string& name) {
    const std::optional<RateConstant> constant = rateConstantOfKey(name);
    if (!constant) throw fit.error(key, "\"" + name + "\" is not a rate constant; give one of " + constantList());
    return *constant;
}

} // namespace

ConfigRules fitConfigRules() {
    ConfigRules rules;
    // A [sweep] table is refused with the text below, so the rest of this code can count on a
    // single set of base conditions.
    rules.sweepAllowed = false;
    rules.sweepRefusal = "a fit has one set of constants and does not sweep; remove [sweep] (measurements at several "
                         "flow conditions go into the measurements file, e.g. a shear_stress_dyn_per_cm2 column)";
    // A lab plans its next experiment in the same file it fits (flowchamber-design reads [design]);
    // the fit leaves that table to the design.
    rules.extraTables = {"fit", "design"};
    return rules;
}

// Keys missing from [fit] leave the defaults of FitSettings in place, except free, which is
// required. The order matters: free is read first because bounds and per_condition are checked
// against it. Start values are not looked at here; settingsWith adds that check.
FitSettings fitSettingsOf(const RunConfig& config) {
    // The fit's forward runs step each flow condition by itself in the exact arithmetic; a config
    // asking for the sweep tool's fast one is told so rather than quietly run exact.
    if (config.arithmetic == Arithmetic::fast)
        throw ConfigError(config.fileName, 0, "[run] arithmetic",
                          "\"fast\" is for flowchamber-sweep; the fit computes in the exact arithmetic; remove it");
    FitSettings settings;
    settings.run = config.base;
    const auto found = config.extras.find("fit");
    if (found == config.extras.end())
        throw ConfigError(config.fileName, 0, "[fit]",
                          "the config has no [fit] table; add one naming the constants to fit, e.g. "
                          "free = [\"theta_fr_per_m\", \"theta_ra_per_m\"]");
    const ExtraTable& fit = found->second;
    // Runs before any value is read, so a misspelt key is reported rather than silently leaving a
    // default. The names after "bounds." are open to the pattern here and are checked in the loop
    // over the entries.
    fit.refuseUnknown({"free", "bounds.*", "loss", "loss_scale", "starts", "seed", "likelihood", "per_condition",
                        "max_iterations"});

    if (!fit.has("free")) throw fit.error("free", "name the constants to fit, e.g. free = [\"theta_fr_per_m\"]");
    for (const std::string& name : fit.texts("free")) {
        const RateConstant r = constantNamed(fit, "free", name);
        // Compares the constants rather than the texts. A repeated entry would make one constant
        // count as two free ones.
        for (const RateConstant already : settings.free)
            if (already == r) throw fit.error("free", "\"" + name + "\" is named twice; name it once");
        settings.free.push_back(r);
    }
    // Catches free = [], which passes the has test above but adds nothing in the loop.
    if (settings.free.empty()) throw fit.error("free", "the list is empty; name at least one constant");

    for (const auto& [key, value] : fit.entries) {
        // Each bound is an entry of its own with the constant's name in the key, so the table is
        // walked instead of looked up.
        if (!key.starts_with("bounds.")) continue;
        // The prefix "bounds." is seven characters long: "bounds.theta_fr_per_m" leaves
        // "theta_fr_per_m".
        const std::string name = key.substr(7);
        const RateConstant r = constantNamed(fit, key, name);
        if (std::find(settings.free.begin(), settings.free.end(), r) == settings.free.end())
            throw fit.error(key, name + " is not free; bounds apply to the constants in free only");
        const std::vector<double> pair = fit.numbers(key);
        // The comparisons are negated so that a NaN is refused too. [0, 5] passes; [5, 5] and [-1,
        // 5] do not. A lower bound of 0 is allowed although the start itself must lie above 0.
        if (pair.size() != 2 || !(pair[0] >= 0.0) || !(pair[1] > pair[0]))
            throw fit.error(key, "give [lower, upper] with 0 <= lower < upper");
        // Bounds are indexed by the constant's enum value, not by its position in free;
        // refuseStartsTheFitCannotTake reads them the same way.
        settings.bounds[static_cast<std::size_t>(r)] = Bounds{pair[0], pair[1]};
    }

    if (const std::optional<std::string> likelihood = fit.optionalText("likelihood")) {
        if (const std::optional<Likelihood> named = stringToLikelihood(*likelihood)) settings.likelihood = *named;
        else
            throw fit.error("likelihood", "\"" + *likelihood +
                                              "\" is not a likelihood; give auto, gaussian, poisson or negative_binomial");
    }
    if (fit.has("per_condition")) {
        for (const std::string& name : fit.texts("per_condition")) {
            const RateConstant r = constantNamed(fit, "per_condition", name);
            // The constants fitted per flow condition are a subset of free, without repeats.
            if (std::find(settings.free.begin(), settings.free.end(), r) == settings.free.end())
                throw fit.error("per_condition", name + " is not free; a constant fitted per flow condition must be in free too");
            if (std::find(settings.perCondition.begin(), settings.perCondition.end(), r) != settings.perCondition.end())
                throw fit.error("per_condition", "\"" + name + "\" is named twice; name it once");
            settings.perCondition.push_back(r);
        }
    }

    if (const std::optional<std::string> loss = fit.optionalText("loss")) {
        const std::optional<Loss> named = stringToLoss(*loss);
        if (!named) throw fit.error("loss", "\"" + *loss + "\" is not a loss; give none, huber, soft_l1 or cauchy");
        settings.loss = *named;
    }
    if (const std::optional<double> scale = fit.optionalNumber("loss_scale")) {
        if (!(*scale > 0.0)) throw fit.error("loss_scale", "give a number above 0 (in units of the sd)");
        settings.lossScale = *scale;
    }
    if (fit.has("starts")) {
        const std::int64_t starts = fit.integer("starts");
        // The range is checked on the 64-bit value, before the cast to int could cut it down to a
        // number that looks valid.
        if (starts < 1 || starts > 100000) throw fit.error("starts", "give a whole number from 1 to 100000");
        settings.starts = static_cast<int>(starts);
    }
    if (fit.has("max_iterations")) {
        const std::int64_t iterations = fit.integer("max_iterations");
        if (iterations < 1 || iterations > 100000) throw fit.error("max_iterations", "give a whole number from 1 to 100000");
        settings.maxIterations = static_cast<int>(iterations);
    }
    if (fit.has("seed")) {
        const std::int64_t seed = fit.integer("seed");
        // Cast to unsigned, a negative seed would wrap round: -1 would become
        // 18446744073709551615.
        if (seed < 0) throw fit.error("seed", "give a whole number of 0 or more");
        settings.seed = static_cast<std::uint64_t>(seed);
    }

    // An automatic choice leaves the optional empty, and refinementOf takes an empty optional to
    // mean automatic. The grid points below work the same way; the tolerances and maxima are
    // copied in either case.
    if (!config.coupling.automatic) settings.couplingSteps = config.coupling.steps;
    settings.couplingTolerance = config.coupling.tolerance;
    settings.maxCouplingSteps = config.coupling.maxSteps;
    if (!config.grid.automatic) settings.gridPoints = config.grid.gridPoints;
    settings.gridTolerance = config.grid.tolerance;
    settings.maxGridPoints = config.grid.maxGridPoints;
    settings.checkWithIda = config.engine == Engine::ida;
    return settings;
}

namespace {

// A fit starts each free constant at its [rates] value, on a log scale and within its bounds. The
// fit checks so too, for settings made in code; from a config the line names the key to change. (A
// design plans at the constants it is given and keeps its own checks.)
void refuseStartsTheFitCannotTake(const RunConfig& config, const FitSettings& settings) {
    const ExtraTable& fit = config.extras.at("fit");
    for (const RateConstant r : settings.free) {
        const std::string name(keyOf(r));
        const double start = rateValue(config.base.rates, r);
        // The negated test catches zero, negative values and NaN; isfinite catches infinity. None
        // of these has a usable logarithm.
        if (!(start > 0.0) || !std::isfinite(start))
            throw fit.error("free", "the start of " + name + " in [rates] is " + shortNumber(start, 4) +
                                        "; a free constant is fitted on a log scale and must start above 0; give it a "
                                        "value above 0 in [rates], or leave it out of free to hold it at " +
                                        shortNumber(start, 4));
        const Bounds& b = settings.bounds[static_cast<std::size_t>(r)];
        // Both ends belong to the range, so a start exactly on a bound is accepted.
        if (start < b.lower || start > b.upper)
            throw fit.error("bounds." + name, "the start of " + name + " in [rates], " + shortNumber(start, 4) +
                                                  ", lies outside the bounds [" + shortNumber(b.lower, 4) + ", " +
                                                  shortNumber(b.upper, 4) + "]; move the value in [rates] within them, "
                                                  "or widen them");
    }
}

FitSettings settingsWith(const RunConfig& config, const FitOverrides& overrides) {
    FitSettings settings = fitSettingsOf(config);
    refuseStartsTheFitCannotTake(config, settings);
    // An override that is not set leaves the config's value alone.
    if (overrides.starts) settings.starts = *overrides.starts;
    if (overrides.threads) settings.threads = *overrides.threads;
    // The override can only switch the check on; a config that asks for the ida engine keeps it
    // whatever the override says.
    if (overrides.idaCheck) settings.checkWithIda = true;
    return settings;
}

MeasurementRules measurementRulesOf(const RunConfig& config) {
    return MeasurementRules{config.totalTime, config.base.rates.hasTransmigration, config.base.chamber};
}

} // namespace

FitRequest fitRequestFromFiles(const std::string& configPath, const std::string& measurementsPath,
                               const FitOverrides& overrides) {
    const RunConfig config = readRunConfigFile(configPath, fitConfigRules());
    // The data stays empty until the next step, so an error in the config or its settings is
    // reported before the measurements are opened.
    FitRequest request{settingsWith(config, overrides), {}, config.dataFile};
    request.data = readMeasurementsFile(measurementsPath, measurementRulesOf(config));
    return request;
}

FitRequest fitRequestFromText(std::string_view tomlText, std::string_view fileName, const std::string& measurementsText,
                              const std::string& measurementsName, const FitOverrides& overrides) {
    const RunConfig config = readRunConfig(tomlText, fileName, fitConfigRules());
    FitRequest request{settingsWith(config, overrides), {}, config.dataFile};
    std::istringstream measurements(measurementsText);
    request.data = readMeasurements(measurements, measurementsName, measurementRulesOf(config));
    return request;
}

// Empty for a sound fit; for any other status, a line with the status name and its reason.
std::optional<std::string> unsoundFitLine(const FitResult& result) {
    if (result.status == FitStatus::ok) return std::nullopt;
    return "the fit is not sound (status \"" + std::string(fitStatusToString(result.status)) + "\"): " + result.statusReason;
}

} // namespace flowchamber::fit
