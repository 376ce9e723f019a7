/*
 * Turns rate constants into model values at the measurement rows, optionally with their
 * derivatives. The constructor groups the rows by flow condition and gives each row a lookup into
 * its condition's list of times and positions. An evaluation then builds one request per
 * condition, runs it on the workspace's integrator for that condition and writes the answers back
 * in row order. A condition's combination either runs in one call, or level by level through
 * runLevel, with combineLevels called once the levels' runs are there. The run counters are shared
 * by these paths and change even in const methods.
 */
#include <flowchamber/fitting/forward_model.hpp>

#include <algorithm>
#include <cmath>
#include <utility>
#include <limits>
#include <stdexcept>

#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/runconfig/run_config.hpp>

namespace flowchamber::fit {

namespace {

// The single-point request of one flow condition: its conditions with the given constants, read at
// the condition's times and positions.
PointRequest requestFor(const Conditions& conditions, const RateValues& rates, std::span<const double> times,
                        const std::vector<int>& positions) {
    PointRequest request;
    request.conditions = conditions;
    // The array is indexed by the enum's value, the same layout rateValuesOf writes, so the two
    // must change together. The constants that came with the conditions are overwritten here.
    for (const RateConstant r : allRateConstants) rateValue(request.conditions.rates, r) = rates[static_cast<std::size_t>(r)];
    request.times.assign(times.begin(), times.end());
    request.positions = positions;
    return request;
}

// The model's value at a measurement: its state's density, or for bound cells the rolling and the
// adherent densities together; `at(state)` reads one state there.
template <class At>
double measuredValue(bool bound, CellState state, At at) {
    // For a bound measurement the state is ignored. The same sum serves for derivatives, since the
    // derivative of rolling plus adherent is the sum of theirs.
    return bound ? at(CellState::rolling) + at(CellState::adherent) : at(state);
}

} // namespace

RateValues rateValuesOf(const RateConstants& rates) {
    RateValues values{};
    for (const RateConstant r : allRateConstants) values[static_cast<std::size_t>(r)] = rateValue(rates, r);
    return values;
}

Conditions conditionsFor(const Conditions& run, const FlowSettings& flow) {
    // Each flow variable as the run config converts it.
    Conditions c = run;
    // A flow variable the condition leaves unset keeps the run's value.
    for (const FlowVariable v : allFlowVariables)
        if (const std::optional<double>& value = flow[static_cast<std::size_t>(v)]) setRunParameter(c, runParameterOf(v), *value);
    // Comes after the loop so that the quantities are derived from the condition's flow, not from
    // the run's.
    deriveQuantities(c);
    return c;
}

// One integrator per flow condition, found by the condition's index, so a workspace must be built
// for at least as many conditions as the model it is used with.
ForwardModel::Workspace::Workspace(std::size_t conditions, Engine engine) : engine_(engine) {
    // A fit reads its states at many step lengths and runs the same conditions thousands of times.
    for (std::size_t c = 0; c < conditions; ++c) integrators_.push_back(makeEngine(engine, StepLengths::many));
}

// A count of exchanges below 1 is raised to 1, so 0 gives the same model as 1.
ForwardModel::ForwardModel(const Conditions& run, const MeasurementSet& data, int couplingSteps)
    : ForwardModel(run, data, singleRun(RunLevel{dialogueGridPoints, std::max(couplingSteps, 1)})) {}

ForwardModel::ForwardModel(const Conditions& run, const MeasurementSet& data, const Combination& combination)
    : ForwardModel(run, data, std::vector<Combination>(data.conditions.size(), combination)) {}

ForwardModel::ForwardModel(const Conditions& run, const MeasurementSet& data, std::vector<Combination> perCondition)
    : combinations_(std::move(perCondition)) {
    // Reads the member, because the parameter has already been moved from. The check comes before
    // anything is indexed by condition.
    if (combinations_.size() != data.conditions.size())
        throw std::invalid_argument("a forward model needs one combination of runs for each flow condition");
    for (const FlowSettings& flow : data.conditions) conditions_.push_back(conditionsFor(run, flow));
    times_.resize(conditions_.size());
    measurements_.resize(conditions_.size());
    // The row index k is kept beside the time because the sort below breaks the pairing between
    // times_ and measurements_.
    for (std::size_t k = 0; k < data.rows.size(); ++k) {
        const Measurement& m = data.rows[k];
        times_[m.condition].push_back(m.time);
        measurements_[m.condition].push_back(k);
    }
    positions_.resize(conditions_.size());
    for (const Measurement& m : data.rows) {
        std::vector<int>& points = positions_[m.condition];
        // Positions stay in order of first appearance: rows at grid points 6, 3, 6 give the list
        // 6, 3, and the lookup of the middle row gets position 1.
        if (std::find(points.begin(), points.end(), m.gridPoint) == points.end()) points.push_back(m.gridPoint);
    }
    // Sorting and removing repeats must be finished before the lookups are made, which store
    // indices into these lists. Rows at 120, 60 and 120 s leave 60, 120, and both rows at 120 s
    // get time index 1.
    for (std::vector<double>& times : times_) {
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
    }
    for (const Combination& combination : combinations_) {
        std::vector<RunLevel> levels;
        // A level that several weighted runs share is listed once, so it need be run only once;
        // combineLevels finds it again by value.
        for (const WeightedRun& run : combination.runs)
            if (std::find(levels.begin(), levels.end(), run.level) == levels.end()) levels.push_back(run.level);
        levels_.push_back(std::move(levels));
    }
    lookups_.resize(data.rows.size());
    for (std::size_t k = 0; k < data.rows.size(); ++k) {
        const Measurement& m = data.rows[k];
        const std::vector<double>& times = times_[m.condition];
        // The binary search relies on the sorted times and lands on the row's own time, which was
        // put in the list above.
        const auto at = std::lower_bound(times.begin(), times.end(), m.time);
        const std::vector<int>& points = positions_[m.condition];
        const auto position = std::find(points.begin(), points.end(), m.gridPoint);
        lookups_[k] = Lookup{static_cast<std::size_t>(at - times.begin()), static_cast<std::size_t>(position - points.begin()),
                             m.state, m.bound};
    }
}

bool ForwardModel::evaluate(const RateValues& rates, Workspace& workspace, std::span<double> values,
                            ValueChecks* checks) const {
    const std::vector<RateValues> each(conditions_.size(), rates);
    return evaluate(std::span<const RateValues>(each), workspace, values, checks);
}

// Writes only the rows of condition c. When the run fails it returns false before touching values
// or checks.
bool ForwardModel::runCondition(std::size_t c, const RateValues& rates, Workspace& workspace, std::span<double> values,
                                ValueChecks* checks) const {
    // Counted before the run, so failed runs count too, and a combination of several runs counts
    // as one.
    ++forwardRuns_;
    PointRequest request = requestFor(conditions_[c], rates, times_[c], positions_[c]);
    request.combination = combinations_[c];
    const PointResult run = runPoint(request, workspace.integrator(c));
    if (!run.ok()) return false;
    for (const std::size_t k : measurements_[c]) {
        const Lookup& l = lookups_[k];
        values[k] = measuredValue(l.bound, l.state, [&](CellState s) { return run.at(s, l.time, l.position); });
    }
    // The checks cover the densities the run returned, also those no row reads. They add up over
    // the conditions, and a density that is not finite is counted without making the result false.
    if (!checks) return true;
    for (const std::vector<double>& state : run.densities)
        for (const double v : state) {
            // Without this branch a NaN would go unnoticed, as std::min and std::max keep their
            // first argument when the second is NaN, and an infinity would take over an extreme.
            if (!std::isfinite(v)) {
                ++checks->notFinite;
                continue;
            }
            checks->lowestDensity = std::min(checks->lowestDensity, v);
            checks->largestDensity = std::max(checks->largestDensity, v);
        }
    return true;
}

// Derivatives go to tangents[t][k], t following the order of the requested constants and k the
// measurement rows. With moved null only values are written. On a derivative that is not finite it
// returns false with the earlier rows already written, so the output is not to be used then.
bool ForwardModel::fill(std::size_t c, const PointResult& run, const PointTangents* moved, std::span<double> values,
                        std::span<std::vector<double>> tangents) const {
    if (!run.ok()) return false;
    const std::size_t positions = positions_[c].size();
    for (const std::size_t k : measurements_[c]) {
        const Lookup& l = lookups_[k];
        values[k] = measuredValue(l.bound, l.state, [&](CellState s) { return run.at(s, l.time, l.position); });
        if (!moved) continue;
        for (std::size_t t = 0; t < moved->constants.size(); ++t) {
            const double d =
                measuredValue(l.bound, l.state, [&](CellState s) { return moved->at(t, s, l.time, positions, l.position); });
            if (!std::isfinite(d)) return false;
            tangents[t][k] = d;
        }
    }
    return true;
}

bool ForwardModel::evaluateConditionWithTangents(std::size_t c, const RateValues& rates,
                                                 std::span<const RateConstant> constants, Workspace& workspace,
                                                 std::span<double> values, std::span<std::vector<double>> tangents) const {
    ++forwardRuns_;
    ++tangentRuns_;
    PointRequest request = requestFor(conditions_[c], rates, times_[c], positions_[c]);
    request.combination = combinations_[c];
    request.tangents.assign(constants.begin(), constants.end());
    const PointResult run = runPoint(request, workspace.integrator(c));
    return fill(c, run, &run.tangents, values, tangents);
}

// Here k indexes levels_[c], not the combination's runs. The request carries the level's own grid,
// exchanges and landing in place of a combination, and the counters are left to combineLevels.
void ForwardModel::runLevel(std::size_t c, std::size_t k, const RateValues& rates, std::span<const RateConstant> constants,
                            Workspace& workspace, LevelRun& run) const {
    PointRequest request = requestFor(conditions_[c], rates, times_[c], positions_[c]);
    request.gridPoints = levels_[c][k].gridPoints;
    request.couplingSteps = levels_[c][k].couplingSteps;
    request.landing = levels_[c][k].landing;
    request.tangents.assign(constants.begin(), constants.end());
    run.result = runPoint(request, workspace.integrator(c));
    // Moved out, so the derivatives are to be read from run.tangents and no longer from
    // run.result.
    run.tangents = std::move(run.result.tangents);
}

// The runs must stand in the order of levels_[c]. Weighted runs at levels A, B, A have the level
// list A, B and pick runs 0, 1, 0, which lines the pointers up with the combination's weights.
bool ForwardModel::combineLevels(std::size_t c, std::span<const LevelRun> runs, std::size_t tangentCount,
                                 std::span<double> values, std::span<std::vector<double>> tangents) const {
    ++forwardRuns_;
    if (tangentCount > 0) ++tangentRuns_;
    const Combination& combination = combinations_[c];
    std::vector<const PointResult*> results;
    std::vector<const PointTangents*> moved;
    for (const WeightedRun& w : combination.runs) {
        const std::size_t k = static_cast<std::size_t>(std::find(levels_[c].begin(), levels_[c].end(), w.level) -
                                                       levels_[c].begin());
        results.push_back(&runs[k].result);
        moved.push_back(&runs[k].tangents);
    }
    const PointResult combined = combineRuns(combination, results, conditions_[c]);
    if (tangentCount == 0) return fill(c, combined, nullptr, values, tangents);
    // Needs the combined densities as well as the levels' derivatives, hence the order of the two
    // steps.
    const PointTangents sum = combineTangents(combination, moved, combined);
    return fill(c, combined, &sum, values, tangents);
}

// Clears the checks once, then lets the conditions add to them. It stops at the first condition
// that fails, leaving the rows of later conditions as they were.
bool ForwardModel::evaluate(std::span<const RateValues> ratesPerCondition, Workspace& workspace,
                            std::span<double> values, ValueChecks* checks) const {
    if (checks) *checks = ValueChecks{};
    for (std::size_t c = 0; c < conditions_.size(); ++c)
        if (!runCondition(c, ratesPerCondition[c], workspace, values, checks)) return false;
    return true;
}

std::optional<std::vector<std::array<GridArray, cellStateCount>>>
ForwardModel::statesAt(std::size_t condition, const RateValues& rates, std::span<const double> times,
                       Workspace& workspace) const {
    std::vector<int> everyPoint(gridPointCount);
    // Grid points count from 1 and positions in the request from 0, so point g is read back below
    // at position g - 1.
    for (int g = 1; g <= gridPointCount; ++g) everyPoint[static_cast<std::size_t>(g - 1)] = g;
    ++forwardRuns_;
    // The times go in as the caller orders them, so densities[t] belongs to times[t].
    PointRequest request = requestFor(conditions_[condition], rates, times, everyPoint);
    request.combination = combinations_[condition];
    const PointResult run = runPoint(request, workspace.integrator(condition));
    if (!run.ok()) return std::nullopt;
    std::vector<std::array<GridArray, cellStateCount>> densities(times.size());
    for (std::size_t t = 0; t < times.size(); ++t)
        for (const CellState s : allCellStates)
            for (int g = 1; g <= gridPointCount; ++g)
                densities[t][static_cast<std::size_t>(s)](g) = run.at(s, t, static_cast<std::size_t>(g - 1));
    return densities;
}

} // namespace flowchamber::fit
