/*
 * Finds how fine a grid and how many exchanges per time step the model needs before its values at
 * the measurements settle, and explains the outcome when they do not. refinementOf turns the
 * settings into the limits of the search, and settleAt lets settleRefinement ask for one level
 * after another in each flow condition. The model runs go through valuesWith, which computes all
 * conditions in parallel. A failed run travels as an empty optional, which the callers turn into
 * false or an infinite change.
 */
#include "fit_refinement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <flowchamber/fitting/forward_model.hpp>
#include <flowchamber/kinetics/parallel.hpp>

#include "fit_text.hpp"

namespace flowchamber::fit {

namespace {

// How far the fitted values move between two sets of model values: each value against itself,
// with a floor of a thousandth of the largest (so that values near zero do not dominate). A report
// on the fit, not the rule that settles the exchanges.
double fittedValuesChange(const std::vector<double>& a, const std::vector<double>& b) {
    double scale = 0.0;
    for (const double v : a) scale = std::max(scale, std::abs(v));
    // With all of a at zero the floor would be zero as well, and two equal zeros would give 0/0.
    if (scale == 0.0) scale = 1.0;
    double change = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double d = std::abs(a[k] - b[k]) / std::max(std::abs(a[k]), 1e-3 * scale);
        // A NaN would get lost in std::max, so a change that is not finite counts as infinite.
        change = std::max(change, std::isfinite(d) ? d : std::numeric_limits<double>::infinity());
    }
    return change;
}

// The model values at the measurements with these runs; the flow conditions on up to `threads`
// threads (each has an integrator of its own in the workspace and fills its own measurements).
std::optional<std::vector<double>> valuesWith(const Conditions& run, const MeasurementSet& data,
                                              std::vector<Combination> combinations,
                                              std::span<const RateValues> ratesPerCondition, unsigned threads) {
    const ForwardModel model(run, data, std::move(combinations));
    ForwardModel::Workspace workspace = model.workspace(Engine::exact);
    std::vector<double> values(data.rows.size());
    const std::size_t conditions = model.conditionCount();
    // A plain bool array, because threads write neighbouring flags at the same time; the packed
    // bits of std::vector<bool> would make that a data race.
    std::unique_ptr<bool[]> ok(new bool[conditions]);
    parallelFor(conditions, threadCount(threads, conditions), [&](unsigned, std::size_t c) {
        ok[c] = model.evaluateCondition(c, ratesPerCondition[c], workspace, values);
    });
    // One failed condition discards the whole set, so no caller sees partly filled values.
    for (std::size_t c = 0; c < conditions; ++c)
        if (!ok[c]) return std::nullopt;
    return values;
}

// The same runs with twice the exchanges each.
std::vector<Combination> withExchangesDoubled(std::vector<Combination> combinations) {
    for (Combination& combination : combinations) {
        for (WeightedRun& run : combination.runs) run.level.couplingSteps *= 2;
        combination.finest.couplingSteps *= 2;
    }
    return combinations;
}

} // namespace

// An empty optional means automatic. The exchanges then begin at 1, and a given number below 1 is
// raised to 1, since doubling from 0 would never leave 0.
Refinement refinementOf(const FitSettings& settings) {
    Refinement r;
    r.automaticGrid = !settings.gridPoints.has_value();
    r.gridPoints = settings.gridPoints.value_or(dialogueGridPoints);
    r.gridTolerance = settings.gridTolerance;
    r.maxGridPoints = settings.maxGridPoints;
    r.automaticCoupling = !settings.couplingSteps.has_value();
    r.couplingSteps = std::max(settings.couplingSteps.value_or(1), 1);
    r.couplingTolerance = settings.couplingTolerance;
    r.maxCouplingSteps = settings.maxCouplingSteps;
    return r;
}

FitRefinement settleAt(const Refinement& refinement, const Conditions& run, const MeasurementSet& data,
                       std::span<const RateValues> rates, unsigned threads) {
    // Each level is run once for all conditions, whichever condition asks for it first.
    std::map<RunLevel, std::optional<std::vector<double>>> runs;
    // Returns a reference into the map, which stays valid as later levels are added because
    // std::map does not move its elements. A failed level is stored too, as an empty optional, and
    // is not run again.
    auto atLevel = [&](RunLevel level) -> const std::optional<std::vector<double>>& {
        auto found = runs.find(level);
        if (found == runs.end()) found = runs.emplace(level, valuesWith(run, data, std::vector<Combination>(data.conditions.size(), singleRun(level)), rates, threads)).first;
        return found->second;
    };
    FitRefinement out;
    for (std::size_t condition = 0; condition < data.conditions.size(); ++condition) {
        // Each condition's exchanges start where its flow and constants keep them stable.
        Conditions at = conditionsFor(run, data.conditions[condition]);
        // The constants may differ between conditions, so those of this condition replace the ones
        // in the general run before refinementFor sees them.
        for (const RateConstant r : allRateConstants)
            rateValue(at.rates, r) = rates[condition][static_cast<std::size_t>(r)];
        out.conditions.push_back(settleRefinement(refinementFor(refinement, at), [&](RunLevel level, StateValues& values) {
            // The lists are filled by appending, so values left from an earlier level would
            // otherwise mix with the new ones.
            for (std::vector<double>& state : values) state.clear();
            const std::optional<std::vector<double>>& atMeasurements = atLevel(level);
            if (!atMeasurements) return false;
            // Bound cells (rolling + adherent) are judged with the rolling cells, whose state they carry.
            for (std::size_t k = 0; k < data.rows.size(); ++k)
                if (data.rows[k].condition == condition)
                    values[static_cast<std::size_t>(data.rows[k].state)].push_back((*atMeasurements)[k]);
            return true;
        }));
    }
    return out;
}

// Runs with 4, 2 and 8 exchanges give 2. With no runs at all the result is 1, so it is at least 1
// in every case.
int fewestExchanges(const std::vector<Combination>& combinations) {
    int fewest = std::numeric_limits<int>::max();
    for (const Combination& combination : combinations)
        for (const WeightedRun& run : combination.runs) fewest = std::min(fewest, run.level.couplingSteps);
    return std::max(fewest == std::numeric_limits<int>::max() ? 1 : fewest, 1);
}

// The finer values are the reference that the change is measured against. If the doubled run fails
// the answer is infinity, which no finite tolerance accepts.
double changeWithExchangesDoubled(const Conditions& run, const MeasurementSet& data,
                                  const std::vector<Combination>& combinations, std::span<const RateValues> rates,
                                  const std::vector<double>& fitted, unsigned threads) {
    const std::optional<std::vector<double>> finer = valuesWith(run, data, withExchangesDoubled(combinations), rates, threads);
    return finer ? fittedValuesChange(*finer, fitted) : std::numeric_limits<double>::infinity();
}

// Meant for a choice that did not settle: whatever is neither a failed run nor an unsettled grid
// is put down to the exchanges.
std::string unsettledReason(const FitRefinement& choice, const Refinement& refinement) {
    if (!choice.ok())
        return "the model run at the estimate fails on the grids and exchanges per time step the refinement needs; "
               "bound the constants within the stable ranges";
    const double gridChange = choice.largest(&RefinementChoice::gridChange);
    // A change equal to the tolerance counts as unsettled, and so does NaN. A grid fixed by the
    // settings is not blamed, as there was no search to settle.
    if (refinement.automaticGrid && !(gridChange < refinement.gridTolerance))
        return "the grid along the chamber does not settle at the estimate: up to max_grid_points = " +
               std::to_string(refinement.maxGridPoints) + " the extrapolations of successive grids still differ by " +
               shortNumber(gridChange) + " (relative); raise max_grid_points or grid_tolerance in [run]";
    return "the exchanges per time step do not settle at the estimate: at max_coupling_steps = " +
           std::to_string(refinement.maxCouplingSteps) + " doubling them still changes the model values by " +
           shortNumber(choice.largest(&RefinementChoice::couplingChange)) +
           " (relative); raise max_coupling_steps or coupling_tolerance in [run], or bound the constants within the "
           "stable ranges";
}

std::vector<RefinementChoice> chooseRefinement(const FitSettings& settings, const MeasurementSet& data) {
    // The settings hold one set of constants, while settleAt reads one per condition, so the set
    // is repeated. The choice therefore holds for the constants in the settings; other values need
    // settleAt with their own rates.
    const std::vector<RateValues> rates(data.conditions.size(), rateValuesOf(settings.run.rates));
    return settleAt(refinementOf(settings), settings.run, data, rates, settings.threads).conditions;
}

} // namespace flowchamber::fit
