/*
 * Turns a run config's [design] table, and optionally a fit's JSON and a table of measurements,
 * into one checked DesignRequest. Two public entry points, one taking paths and one taking text,
 * parse the config under the same rules and meet in requestOf. That step reads the [design]
 * settings first, then the fit's estimates, and then checks the two against each other, because
 * whether an estimate can be used depends on which constants the config leaves free. Bad input is
 * thrown as an error naming the key or file concerned, so a caller that gets a request back has
 * one that passed the checks here.
 */
#include <flowchamber/fitting/design.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include <flowchamber/fitting/fit_config.hpp>
#include <flowchamber/fitting/forward_model.hpp>
#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/grid_positions.hpp>

namespace flowchamber::fit {

namespace {

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Joins the keys of the rate constants with commas for the error message below. The separator goes
// in front of each key but the first, so none trails at the end.
std::string constantList() {
    std::string list;
    for (const RateConstant r : allRateConstants) list += (list.empty() ? "" : ", ") + std::string(keyOf(r));
    return list;
}

bool isFree(const FitSettings& fit, RateConstant r) {
    return std::find(fit.free.begin(), fit.free.end(), r) != fit.free.end();
}

// Resolves the constant named in a target.* or box.* key. The full key is passed along only so
// that the error points at the entry the user wrote. A name must be a known constant and also be
// free in the fit, so settings.fit has to be filled before this is called.
RateConstant freeConstantNamed(const ExtraTable& table, const std::string& key, const std::string& name,
                               const FitSettings& fit) {
    const std::optional<RateConstant> r = rateConstantOfKey(name);
    if (!r) throw table.error(key, "\"" + name + "\" is not a rate constant; give one of " + constantList());
    if (!isFree(fit, *r)) throw table.error(key, name + " is not in [fit] free; a design judges the free constants only");
    return *r;
}

// Reads a file in one go, in binary mode so that the bytes arrive without newline translation.
// Only a failure to open is reported here, under the option name given in what. An empty file
// comes back as an empty string, which the JSON parser then refuses.
std::string readWhole(const std::string& path, const std::string& what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError(path, 0, what, "cannot be read; check the path");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Starts from the fit's rules and replaces only the message shown for a [sweep] table, so a design
// accepts the same config as a fit does otherwise.
ConfigRules designConfigRules() {
    ConfigRules rules = fitConfigRules(); // which takes [design] beside [fit]
    rules.sweepRefusal = "a design judges one set of assumed constants and does not sweep; remove [sweep] (the "
                         "candidate flow conditions go into [design], e.g. shear_stress_dyn_per_cm2 = [1, 2, 4])";
    return rules;
}

// Reads the [design] table top to bottom and throws at the first problem. The order matters in
// places: the fit settings come first because targets, boxes and the likelihood check look at
// them, and robust is read before the box entries that depend on it. Optional keys that are absent
// leave the defaults of DesignSettings in place.
DesignSettings designSettingsOf(const RunConfig& config) {
    DesignSettings settings;
    settings.fit = fitSettingsOf(config);
    const auto found = config.extras.find("design");
    if (found == config.extras.end())
        throw ConfigError(config.fileName, 0, "[design]",
                          "the config has no [design] table; add one with the candidates, e.g. "
                          "shear_stress_dyn_per_cm2 = [1, 2, 4], times_s = [120, 300, 600], fields = 30");
    const ExtraTable& design = found->second;
    // Runs before any value is read, so a misspelled optional key is reported instead of being
    // taken as absent and replaced by its default. A new [design] key has to be added to this list
    // as well, or configs using it are refused.
    design.refuseUnknown({"shear_stress_dyn_per_cm2", flowRateKey, "times_s", "positions", "states", "area_mm2", "fields",
                          "conditions", "criterion", "target.*", "robust", "robust_over", "box.*", "dispersion",
                          "sd_cells_per_cm2", "starts", "seed"});

    // The candidate flow conditions: wall shear stresses, or the pump's flow rates that make them in
    // this chamber.
    const bool byFlowRate = design.has(flowRateKey);
    if (byFlowRate && design.has("shear_stress_dyn_per_cm2"))
        throw design.error(flowRateKey, "give the candidates as shear stresses or as flow rates, not both");
    // From here on one key name serves both forms, so the errors below name the list the user
    // actually gave.
    const std::string flowKey = byFlowRate ? std::string(flowRateKey) : std::string("shear_stress_dyn_per_cm2");
    if (!design.has(flowKey))
        throw design.error("shear_stress_dyn_per_cm2", "give the candidate shear stresses, e.g. [0.5, 1, 2, 4, 8], or "
                                                       "the pump's flow_rate_ml_per_min");
    for (const double value : design.numbers(flowKey)) {
        // Written as a negated comparison so that NaN, for which every ordering test is false, is
        // refused along with zero and negative values. The other range checks in this function use
        // the same form.
        if (!(value > 0.0))
            throw design.error(flowKey, byFlowRate ? "give flow rates above 0 (ml/min)" : "give shear stresses above 0 (dyn/cm^2)");
        // Only the shear stress entry is set. Flow rates are converted for this chamber first, so
        // the rest of the design works with shear stresses whichever way the candidates were
        // given.
        FlowSettings flow{};
        flow[static_cast<std::size_t>(FlowVariable::shearStress)] =
            byFlowRate ? shearStressOfFlowRate(config.base.chamber, value) : value;
        // Duplicates are looked for after the conversion and by exact equality, so [1, 2, 1] is
        // refused at its third entry.
        if (std::find(settings.flows.begin(), settings.flows.end(), flow) != settings.flows.end())
            throw design.error(flowKey, std::string(byFlowRate ? "a flow rate" : "a shear stress") + " is named twice; name each once");
        settings.flows.push_back(flow);
        // flowRates runs parallel to flows: entry i is the rate that gives flows[i]. It gets no
        // entries when the candidates are shear stresses, so check for that before indexing it.
        if (byFlowRate) settings.flowRates.push_back(value);
    }
    if (settings.flows.empty()) throw design.error(flowKey, "the list is empty; name at least one");

    if (!design.has("times_s")) throw design.error("times_s", "give the candidate times of flow (s), e.g. [60, 300, 600]");
    settings.times = design.numbers("times_s");
    if (settings.times.empty()) throw design.error("times_s", "the list is empty; name at least one time");
    for (const double t : settings.times) {
        if (!(t > 0.0)) throw design.error("times_s", "give times above 0 (s of flow)");
        // The small relative margin lets a time equal to the run's end pass despite rounding. With
        // a total of 600 s the limit is 600.0000000006 s, so 600 passes and 601 is refused.
        if (t > config.totalTime * (1.0 + 1e-12))
            throw design.error("times_s", "a time of " + number(t) + " s lies beyond [run] total_time_s of " +
                                              number(config.totalTime) + " s; give times within the run or a longer run");
    }
    // std::unique removes only neighbouring repeats, so the sort has to come first: [600, 120,
    // 600] becomes [120, 600]. Repeated times are merged quietly, unlike repeated flows or states,
    // which are errors.
    std::sort(settings.times.begin(), settings.times.end());
    settings.times.erase(std::unique(settings.times.begin(), settings.times.end()), settings.times.end());

    // Without a list the design looks at the middle of the grid, x* = 0.5.
    settings.positions = design.has("positions") ? design.numbers("positions") : std::vector<double>{0.5};
    if (settings.positions.empty()) throw design.error("positions", "the list is empty; name at least one x*");
    for (const double x : settings.positions) {
        // The first test establishes that x lies on the grid, which makes it valid to dereference
        // the result in the second. Grid points count from 1 at the inlet, so point 1 is refused.
        if (!gridPointAt(x)) throw design.error("positions", "give x* on the model's grid: 0.1, 0.2, ..., 1");
        if (*gridPointAt(x) == 1) throw design.error("positions", "x* = 0 is the inlet, where the model holds no cells; give 0.1 ... 1");
    }

    // The default names are taken from nameOf and go through the same parsing as names the user
    // gives, so both paths meet the same checks.
    const std::vector<std::string> states =
        design.has("states") ? design.texts("states")
                             : std::vector<std::string>{std::string(nameOf(CellState::rolling)), std::string(nameOf(CellState::adherent))};
    for (const std::string& name : states) {
        const std::optional<MeasuredState> measured = measuredStateNamed(name);
        if (!measured) throw design.error("states", "\"" + name + "\" is not a state; give rolling, adherent, transmigrated or bound");
        const MeasuredState s = *measured;
        // Without transmigration in the model's rates there is no such count to predict, so asking
        // for this state is refused here.
        if (s == MeasuredState::transmigrated && !config.base.rates.hasTransmigration)
            throw design.error("states", "transmigrated cells need a transmigration_time_s in [rates]");
        if (std::find(settings.states.begin(), settings.states.end(), s) != settings.states.end())
            throw design.error("states", "\"" + name + "\" is named twice; name it once");
        settings.states.push_back(s);
    }
    const auto named = [&](MeasuredState s) { return std::find(settings.states.begin(), settings.states.end(), s) != settings.states.end(); };
    // Checked once the whole list is read, so the order of the names does not matter. Counting
    // bound next to rolling or adherent would use the same cells twice; bound together with
    // transmigrated is accepted.
    if (named(MeasuredState::bound) && (named(MeasuredState::rolling) || named(MeasuredState::adherent)))
        throw design.error("states", "bound counts the rolling and adherent cells together; name bound, or rolling and adherent");
    if (settings.states.empty()) throw design.error("states", "the list is empty; name at least one state");

    if (const std::optional<double> area = design.optionalNumber("area_mm2")) {
        if (!(*area > 0.0)) throw design.error("area_mm2", "give the field of view's area above 0 (mm^2)");
        settings.areaMm2 = *area;
    }

    if (design.has("fields") && design.has("conditions"))
        throw design.error("conditions", "give one budget: fields (field-time counts) or conditions (flow conditions)");
    // At most one of the two keys is present after the check above, so the body runs once or not
    // at all. If neither is given the budget stays unset, which is accepted further down only when
    // there are targets.
    for (const char* key : {"fields", "conditions"}) {
        if (!design.has(key)) continue;
        const std::int64_t n = design.integer(key);
        // The range is checked on the 64-bit value before the cast, so the narrowing to int cannot
        // lose anything.
        if (n < 1 || n > 100000) throw design.error(key, "give a whole number from 1 to 100000");
        // The string_view makes this a comparison of characters; comparing the const char*
        // directly would compare addresses.
        settings.budget = std::string_view(key) == "fields" ? BudgetKind::fields : BudgetKind::conditions;
        settings.budgetSize = static_cast<int>(n);
    }

    bool targeted = false;
    // Targets arrive as flattened keys, one per constant. Dropping the 7 characters of "target."
    // leaves the constant's name, so target.theta_ra_per_m gives theta_ra_per_m.
    for (const auto& [key, value] : design.entries) {
        if (!key.starts_with("target.")) continue;
        const RateConstant r = freeConstantNamed(design, key, key.substr(7), settings.fit);
        const double target = design.number(key);
        // The value is a fraction, not a percentage: 0.2 asks for 20 %, and an entry of 20 is
        // refused by the upper limit.
        if (!(target > 0.0) || !(target < 10.0))
            throw design.error(key, "give the relative standard error wanted, above 0 (0.2 for 20 %)");
        settings.targets.emplace_back(r, target);
        targeted = true;
    }
    if (const std::optional<std::string> criterion = design.optionalText("criterion")) {
        if (targeted) throw design.error("criterion", "give a criterion or a target, not both");
        if (*criterion == "D") settings.criterion = CriterionKind::D;
        else if (*criterion == "A") settings.criterion = CriterionKind::A;
        else throw design.error("criterion", "\"" + *criterion + "\" is not a criterion; give \"D\" or \"A\", or a target table");
    }
    // Targets select their own criterion, which is why an explicit one beside them was refused
    // above. A budget may still accompany targets, but without targets it is required.
    if (targeted) settings.criterion = CriterionKind::target;
    if (!settings.budgetSize && !targeted)
        throw design.error("fields", "give the budget: fields = N (field-time counts) or conditions = N (flow conditions)");

    if (const std::optional<std::string> robust = design.optionalText("robust")) {
        if (*robust == "none") settings.robust = Robustness::none;
        else if (*robust == "profile") settings.robust = Robustness::profile;
        else if (*robust == "box") settings.robust = Robustness::box;
        else throw design.error("robust", "\"" + *robust + "\" is not a range; give \"none\", \"profile\" or \"box\"");
    }
    if (const std::optional<std::string> over = design.optionalText("robust_over")) {
        if (*over == "worst") settings.over = OverScenarios::worst;
        else if (*over == "mean") settings.over = OverScenarios::mean;
        else throw design.error("robust_over", "\"" + *over + "\" is not a summary; give \"worst\" or \"mean\"");
    }
    // Each box entry gives the range of one free constant; dropping the 4 characters of "box."
    // leaves its name. An entry without robust = "box" is an error, so a range the user wrote is
    // not silently ignored.
    for (const auto& [key, value] : design.entries) {
        if (!key.starts_with("box.")) continue;
        if (settings.robust != Robustness::box) throw design.error(key, "a box is used with robust = \"box\" only; set it or remove the box");
        const RateConstant r = freeConstantNamed(design, key, key.substr(4), settings.fit);
        const std::vector<double> pair = design.numbers(key);
        // The size test comes first, so the elements are read only when there are exactly two.
        // Equal ends are refused too.
        if (pair.size() != 2 || !(pair[0] > 0.0) || !(pair[1] > pair[0]))
            throw design.error(key, "give [lower, upper] with 0 < lower < upper");
        const double assumed = rateValue(settings.fit.run.rates, r);
        // The ends count as inside. With a box of [50, 200], an assumed 50 or 100 passes and 250
        // is refused.
        if (assumed < pair[0] || assumed > pair[1])
            throw design.error(key, "the box must hold the assumed value in [rates] (" + std::to_string(assumed) + ")");
        settings.box.emplace_back(r, Bounds{pair[0], pair[1]});
    }
    if (settings.robust == Robustness::box && settings.box.empty())
        throw design.error("box", "robust = \"box\" needs the box, e.g. box = { theta_ra_per_m = [50, 200] }");
    // The corners are the combinations of lower and upper ends, so each further constant doubles
    // them: six give 64, seven would give 128.
    if (settings.box.size() > 6) throw design.error("box", "give at most six constants a range (2^6 corners)");

    if (const std::optional<double> dispersion = design.optionalNumber("dispersion")) {
        if (!(*dispersion > 0.0)) throw design.error("dispersion", "give the negative binomial's dispersion above 0");
        settings.dispersion = *dispersion;
    }
    if (const std::optional<double> sd = design.optionalNumber("sd_cells_per_cm2")) {
        if (!(*sd > 0.0)) throw design.error("sd_cells_per_cm2", "give the measurements' sd above 0 (cells/cm^2)");
        settings.sd = *sd;
    }
    // The sd can come only from this table, so its absence is final here. The negative binomial's
    // dispersion may also come from a fit, so requestOf checks that one after the fit has been
    // read.
    if (settings.fit.likelihood == Likelihood::gaussian && !settings.sd)
        throw design.error("sd_cells_per_cm2", "likelihood = \"gaussian\" needs the sd of a measured density (cells/cm^2)");
    if (design.has("starts")) {
        const std::int64_t starts = design.integer("starts");
        if (starts < 1 || starts > 1000) throw design.error("starts", "give a whole number from 1 to 1000");
        settings.starts = static_cast<int>(starts);
    }
    if (design.has("seed")) {
        const std::int64_t seed = design.integer("seed");
        if (seed < 0) throw design.error("seed", "give a whole number of 0 or more");
        settings.seed = static_cast<std::uint64_t>(seed);
    }
    return settings;
}

// Parses a fit's JSON and keeps what planning needs: the estimates with their intervals and flow
// conditions, the dispersion and the fixed constants. Structural checks come before each access,
// because operator[] on this non-const object would insert a null for a missing key instead of
// failing.
FitEstimates readFitEstimates(std::string_view jsonText, const std::string& fileName) {
    // Builds the error and returns it; the caller has to write throw in front.
    const auto refuse = [&](const std::string& problem) {
        return ConfigError(fileName, 0, "parameters", problem + "; give the P.fit.json that flowchamber-fit wrote");
    };
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(jsonText);
    } catch (const nlohmann::json::exception& error) {
        throw ConfigError(fileName, 0, "JSON", std::string("is not JSON (") + error.what() + "); give the P.fit.json that flowchamber-fit wrote");
    }
    if (!json.is_object() || !json.contains("parameters") || !json["parameters"].is_object())
        throw refuse("no \"parameters\" object");
    // A fit its own program calls not sound (exit status 3) has estimates that are not the
    // constants' best values, but where the solver stopped or the model failed.
    if (json.contains("status") && json["status"].is_string() && json["status"].get<std::string>() != "ok")
        throw ConfigError(fileName, 0, "status",
                          "the fit is not sound (status \"" + json["status"].get<std::string>() +
                              "\"), so its estimates are no constants to plan at; fit again until its status is ok, or "
                              "give the assumed constants in [rates] without --from-fit");
    FitEstimates out;
    // Within this function the name hides the formatter at the top of the file: here it extracts a
    // number, giving nothing for null, text or another type.
    const auto number = [](const nlohmann::json& v) -> std::optional<double> {
        if (v.is_number()) return v.get<double>();
        return std::nullopt;
    };
    for (const auto& [name, p] : json["parameters"].items()) {
        if (!p.is_object() || !p.contains("estimate") || !number(p["estimate"])) throw refuse("\"" + name + "\" has no estimate");
        // The dispersion sits among the parameters but is not a rate constant, so it is taken out
        // before the name lookup, which would refuse it. It does not count as an estimate either,
        // so a fit holding nothing else is refused at the end.
        if (name == "dispersion") {
            out.dispersion = *number(p["estimate"]);
            continue;
        }
        // Anything from a '|' on is cut off, so several entries can belong to one constant.
        // Without a '|', find returns npos and substr keeps the whole name. The flow condition
        // itself is read from the condition object below, not from this suffix.
        const std::string key = name.substr(0, name.find('|'));
        const std::optional<RateConstant> r = rateConstantOfKey(key);
        if (!r) throw refuse("\"" + name + "\" is not a rate constant");
        FitEstimates::Estimate e;
        e.constant = *r;
        e.value = *number(p["estimate"]);
        if (!(e.value > 0.0)) throw refuse("the estimate of \"" + name + "\" is not above 0");
        if (p.contains("identifiable") && p["identifiable"].is_boolean()) e.identifiable = p["identifiable"].get<bool>();
        // Each end is converted on its own, so an interval with a null end keeps the other one,
        // and a missing interval leaves both unset.
        if (p.contains("ci95") && p["ci95"].is_array() && p["ci95"].size() == 2) {
            e.lower = number(p["ci95"][0]);
            e.upper = number(p["ci95"][1]);
        }
        // An absent or empty condition leaves e.condition unset, which marks a value shared across
        // flow conditions. Otherwise each column must match a flow variable and hold a number.
        if (p.contains("condition") && p["condition"].is_object() && !p["condition"].empty()) {
            FlowSettings flow{};
            for (const auto& [column, value] : p["condition"].items()) {
                bool known = false;
                for (int v = 0; v < flowVariableCount; ++v)
                    if (column == columnOf(static_cast<FlowVariable>(v)) && number(value)) {
                        flow[static_cast<std::size_t>(v)] = *number(value);
                        known = true;
                    }
                if (!known) throw refuse("the condition of \"" + name + "\" names " + column + ", which is not a flow column");
            }
            e.condition = flow;
        }
        out.estimates.push_back(e);
    }
    // This section is optional and read leniently: names that are not rate constants and values
    // that are not numbers are passed over, whereas the same in the parameters is an error.
    if (json.contains("fixed") && json["fixed"].is_object())
        for (const auto& [name, value] : json["fixed"].items())
            if (const std::optional<RateConstant> r = rateConstantOfKey(name); r && number(value))
                out.fixed.emplace_back(*r, *number(value));
    if (out.estimates.empty()) throw refuse("no estimate of a rate constant");
    return out;
}

namespace {

// Shared by both entry points. It completes settings that the [design] table alone cannot settle,
// such as a dispersion supplied by the fit, and refuses a fit that does not match the config. The
// two name arguments serve only to label errors.
DesignRequest requestOf(const RunConfig& config, const std::optional<std::string>& fitJsonText, const std::string& fitName,
                        const std::optional<std::string>& measurementsText, const std::string& measurementsName) {
    DesignRequest request;
    request.settings = designSettingsOf(config);
    request.dataFile = config.dataFile;
    if (fitJsonText) request.fromFit = readFitEstimates(*fitJsonText, fitName);
    // Estimates made with another fixed constant are those of another model: taken as this
    // config's constants they would plan for counts this config's model does not predict.
    if (request.fromFit) {
        const RateValues here = rateValuesOf(request.settings.fit.run.rates);
        for (const auto& [r, value] : request.fromFit->fixed) {
            const double mine = here[static_cast<std::size_t>(r)];
            // A constant the fit held but this config leaves free is not compared, since the
            // config does not hold it at any value.
            if (isFree(request.settings.fit, r)) continue;
            // The tolerance is relative to the larger magnitude, which suits constants of very
            // different sizes: 100 against 100.00000001 passes and 100 against 100.1 does not. Two
            // zeros pass because the comparison is strict.
            if (std::abs(value - mine) > 1e-9 * std::max(std::abs(value), std::abs(mine)))
                throw ConfigError(fitName, 0, "fixed",
                                  std::string(keyOf(r)) + " was held at " + number(value) + " in the fit and is " + number(mine) +
                                      " in " + config.fileName + "'s [rates]; the fit is of another model: give the JSON of a fit of this "
                                      "config, or set " + std::string(keyOf(r)) + " as the fit had it");
        }
        // Values per flow condition give no one value of a constant shared across conditions.
        const std::vector<RateConstant>& perCondition = request.settings.fit.perCondition;
        // Only a constant that is free here and missing from per_condition is refused. Estimates
        // without a condition pass whether or not the config lists the constant there.
        for (const FitEstimates::Estimate& e : request.fromFit->estimates)
            if (e.condition && isFree(request.settings.fit, e.constant) &&
                std::find(perCondition.begin(), perCondition.end(), e.constant) == perCondition.end())
                throw ConfigError(fitName, 0, "parameters",
                                  std::string(keyOf(e.constant)) + " was fitted per flow condition, and " + config.fileName +
                                      " shares it across them; give [fit] per_condition = [\"" + std::string(keyOf(e.constant)) +
                                      "\"] as the fit had it, or the JSON of a fit that shares it");
    }
    if (request.settings.robust == Robustness::profile && !request.fromFit)
        throw ConfigError(config.fileName, 0, "[design] robust",
                          "\"profile\" holds the design over the ends of a fit's profile intervals; give the fit's JSON "
                          "with --from-fit, or use robust = \"box\"");
    // A dispersion in [design] takes precedence; the fit's value only fills the gap. This has to
    // run after the fit is read.
    if (request.settings.fit.likelihood == Likelihood::negativeBinomial && !request.settings.dispersion) {
        if (request.fromFit && request.fromFit->dispersion) request.settings.dispersion = request.fromFit->dispersion;
        else
            throw ConfigError(config.fileName, 0, "[design] dispersion",
                              "likelihood = \"negative_binomial\" needs the counts' dispersion; give it, or a negative "
                              "binomial fit's JSON with --from-fit");
    }
    if (measurementsText) {
        std::istringstream in(*measurementsText);
        request.measured = readMeasurements(in, measurementsName, MeasurementRules{config.totalTime, config.base.rates.hasTransmigration, config.base.chamber});
    }
    return request;
}

} // namespace

// The config is read first because its run time, rates and chamber set the rules for reading the
// measurements. These are parsed before requestOf runs, so an error in their file is reported
// ahead of one in the [design] table. requestOf is given no measurements text, and the parsed set
// is attached to its result.
DesignRequest designRequestFromFiles(const std::string& configPath, const std::optional<std::string>& fitJsonPath,
                                     const std::optional<std::string>& measurementsPath) {
    const RunConfig config = readRunConfigFile(configPath, designConfigRules());
    std::optional<std::string> fitText, measurementsText;
    if (fitJsonPath) fitText = readWhole(*fitJsonPath, "--from-fit");
    if (measurementsPath) {
        // Read as the fit reads it, with its messages.
        const MeasurementSet measured = readMeasurementsFile(*measurementsPath, MeasurementRules{config.totalTime, config.base.rates.hasTransmigration, config.base.chamber});
        DesignRequest request = requestOf(config, fitText, fitJsonPath.value_or(""), std::nullopt, "");
        request.measured = measured;
        return request;
    }
    return requestOf(config, fitText, fitJsonPath.value_or(""), std::nullopt, "");
}

// The same path for input already in memory. Fit and measurements have no file names here, so
// errors carry a description in their place, and the measurements are parsed last, inside
// requestOf.
DesignRequest designRequestFromText(std::string_view tomlText, std::string_view fileName,
                                    const std::optional<std::string>& fitJsonText,
                                    const std::optional<std::string>& measurementsText) {
    const RunConfig config = readRunConfig(tomlText, fileName, designConfigRules());
    return requestOf(config, fitJsonText, "the fit's JSON", measurementsText, "the measurements");
}

} // namespace flowchamber::fit
