#include <flowchamber/kinetics/point_run.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "point_stepper.hpp"
#include "sweep_schedulers.hpp"

#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/model/densities.hpp>
#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/model/time_stepping.hpp>

namespace flowchamber {

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Keeps the densities at the request's readings and grid points, reading by reading.
class Readings final : public SweepObserver {
public:
    Readings(const PointRequest& request, PointResult& result) : request_(request), result_(result) {
        for (std::vector<double>& v : result.densities) v.assign(request.readingCount() * request.positions.size(), notANumber);
    }

    bool observesStep(std::int32_t step) const override { return readingOfStep(step).has_value(); }
    void afterTimeStep(std::int32_t step, const SweepPointView& point) override {
        if (const std::optional<std::size_t> reading = readingOfStep(step)) keep(*reading, point);
    }
    std::span<const double> observedTimes() const override {
        return request_.steps.empty() ? std::span<const double>(request_.times) : std::span<const double>();
    }
    void atTime(std::size_t time, const SweepPointView& point) override { keep(time, point); }

private:
    std::optional<std::size_t> readingOfStep(std::int32_t step) const {
        const auto found = std::find(request_.steps.begin(), request_.steps.end(), step);
        if (found == request_.steps.end()) return std::nullopt;
        return static_cast<std::size_t>(found - request_.steps.begin());
    }

    void keep(std::size_t reading, const SweepPointView& point) {
        const Conditions& c = request_.conditions;
        const std::size_t positions = request_.positions.size();
        for (std::size_t k = 0; k < positions; ++k) {
            const int g = request_.positions[k]; // the sweep reports the eleven positions on any grid
            const std::size_t at = reading * positions + k;
            result_.densities[0][at] = rollingCellsPerCm2(c, point.rolling(g));
            result_.densities[1][at] = adherentCellsPerCm2(c, point.adherent(g));
            result_.densities[2][at] = transmigratedCellsPerCm2(c, point.transmigrated(g));
        }
    }

    const PointRequest& request_;
    PointResult& result_;
};

void checkRequest(const PointRequest& request, std::int32_t stepCount, std::int32_t gridPoints) {
    if (!request.steps.empty() && !request.times.empty())
        throw std::invalid_argument("a point is read at time steps or at times of flow, not both");
    for (const std::int32_t step : request.steps)
        if (step < 1 || step > stepCount) throw std::invalid_argument("a time step to read lies outside the run");
    for (const int g : request.positions)
        if (g < 1 || g > gridPointCount) throw std::invalid_argument("a grid point to read lies off the grid");
    if (!isModelGrid(gridPoints))
        throw std::invalid_argument("a grid along the chamber has 11, 21, 31 ... points (a multiple of 10, plus 1)");
}

} // namespace

void flagPointValues(const Conditions& c, PointResult& result) {
    const std::size_t values = result.densities[0].size();
    result.flags.assign(values, 0u);
    const int states = c.rates.hasTransmigration ? cellStateCount : cellStateCount - 1;
    for (int s = 0; s < states; ++s) {
        const std::vector<double>& v = result.densities[static_cast<std::size_t>(s)];
        double largest = 0.0;
        for (const double x : v)
            if (std::isfinite(x)) largest = std::max(largest, std::abs(x));
        const double floor = -1e-6 * largest;
        for (std::size_t k = 0; k < values; ++k) {
            if (!std::isfinite(v[k])) result.flags[k] |= valueNotFinite;
            else if (v[k] < floor) result.flags[k] |= valueNegative;
        }
    }
}

namespace {

RatePoint ratesOf(const Conditions& c) {
    RatePoint rates;
    for (const RateConstant r : allRateConstants) {
        rates.index[static_cast<std::size_t>(r)] = 1;
        rates.value[static_cast<std::size_t>(r)] = rateValue(c.rates, r);
    }
    return rates;
}

// The request's own run: its grid, exchanges and landing.
RunLevel levelOf(const PointRequest& request) {
    return RunLevel{request.gridPoints, std::max<std::int32_t>(request.couplingSteps, 1), request.landing};
}

// A point at one level is stepped on the dialogue's time steps.
Stepping steppingAt(const PointRequest& request, RunLevel level) {
    Stepping stepping;
    stepping.gridPoints = level.gridPoints;
    stepping.couplingSteps = std::max<std::int32_t>(level.couplingSteps, 1);
    stepping.landing = level.landing;
    stepping.outputStep = dialogueOutputStep;
    stepping.stepCount = timeStepCountOf(request.conditions, stepping.outputStep);
    checkRequest(request, stepping.stepCount, stepping.gridPoints);
    return stepping;
}

std::vector<Observation> observationsFor(const PointRequest& request, const Stepping& stepping) {
    return observationsOf(request.conditions, stepping,
                          request.steps.empty() ? std::span<const double>(request.times) : std::span<const double>());
}

PointResult emptyResult(const PointRequest& request, const Stepping& stepping) {
    PointResult result;
    result.couplingSteps = stepping.couplingSteps;
    result.gridPoints = stepping.gridPoints;
    result.timeStepCount = stepping.stepCount;
    result.positions = request.positions.size();
    result.choice.combination = singleRun(RunLevel{stepping.gridPoints, stepping.couplingSteps, stepping.landing});
    return result;
}

void markFailed(PointResult& result, const Conditions& c, const Stepping& stepping, const RatePoint& rates,
                const StepFailure& failed) {
    const IntegrationFailure error(0, rates, failed.step, stepping.stepCount, failed.system, failed.integratorMessage);
    result.failure = PointFailure{std::string(error.what()),
                                  error.step,
                                  error.stepCount,
                                  outputStepSeconds(c, stepping.outputStep) * static_cast<double>(error.step),
                                  std::string(daeSystemName(error.system)),
                                  stepping.couplingSteps,
                                  error.integratorMessage};
    for (std::vector<double>& v : result.densities) std::fill(v.begin(), v.end(), notANumber);
    result.flags.assign(result.densities[0].size(), valueFailed);
    result.choice.ok = false;
}

// The readings of a point and of its tangents, each kept as the point's own.
class TangentReadings final : public TangentObserver {
public:
    TangentReadings(const PointRequest& request, PointResult& result, std::vector<PointResult>& tangents)
        : point_(request, result) {
        readings_.reserve(tangents.size());
        for (PointResult& t : tangents) readings_.emplace_back(request, t);
    }
    bool observesStep(std::int32_t step) const override { return point_.observesStep(step); }
    void afterTimeStep(std::int32_t step, const SweepPointView& point) override { point_.afterTimeStep(step, point); }
    std::span<const double> observedTimes() const override { return point_.observedTimes(); }
    void atTime(std::size_t time, const SweepPointView& point) override { point_.atTime(time, point); }
    void tangentAfterTimeStep(std::int32_t step, std::size_t tangent, const SweepPointView& change) override {
        readings_[tangent].afterTimeStep(step, change);
    }
    void tangentAtTime(std::size_t time, std::size_t tangent, const SweepPointView& change) override {
        readings_[tangent].atTime(time, change);
    }

private:
    Readings point_;
    std::vector<Readings> readings_;
};

void checkTangents(const PointRequest& request, const DaeIntegrator& engine) {
    if (request.tangents.empty()) return;
    if (!engine.carriesTangents()) throw std::invalid_argument("this integrator carries no tangents of its steps");
    // The tangents are those of the exact arithmetic; fast values beside them would not be their run's.
    if (engine.arithmetic() != Arithmetic::exact)
        throw std::invalid_argument("tangents are carried in the exact arithmetic only");
    const std::vector<RateConstant>& constants = request.tangents;
    for (std::size_t k = 0; k < constants.size(); ++k)
        for (std::size_t j = 0; j < k; ++j)
            if (constants[j] == constants[k])
                throw std::invalid_argument("tangents are carried for each rate constant at most once");
}

// Points that differ in their rate constants only, all at one level, without tangents: stepped
// together (side by side where the engine allows), each failure a status on its own result.
std::vector<PointResult> runLevel(std::span<const PointRequest* const> requests, RunLevel level, DaeIntegrator& engine,
                                  const std::atomic<bool>* cancel) {
    const PointRequest& front = *requests.front();
    const Stepping stepping = steppingAt(front, level);
    for (const PointRequest* request : requests) checkRequest(*request, stepping.stepCount, stepping.gridPoints);
    const SteppingInputs inputs(front.conditions, stepping);
    const std::vector<Observation> observations = observationsFor(front, stepping);
    std::vector<PointResult> results;
    std::vector<RatePoint> rates;
    results.reserve(requests.size());
    for (const PointRequest* request : requests) {
        results.push_back(emptyResult(*request, stepping));
        rates.push_back(ratesOf(request->conditions));
    }
    std::vector<Readings> readings;
    std::vector<SweepObserver*> observers;
    readings.reserve(requests.size());
    for (std::size_t k = 0; k < requests.size(); ++k) readings.emplace_back(*requests[k], results[k]);
    for (Readings& r : readings) observers.push_back(&r);
    const std::vector<std::optional<StepFailure>> failures = stepPoints(inputs, rates, observers, engine, observations, cancel);
    for (std::size_t k = 0; k < requests.size(); ++k) {
        if (failures[k]) markFailed(results[k], requests[k]->conditions, stepping, rates[k], *failures[k]);
        else flagPointValues(requests[k]->conditions, results[k]);
    }
    return results;
}

// One point at one level with the tangents it asks for, carried beside the states. The densities are
// the scaled states times constants of the chamber and the flow, so their tangents are the tangents
// of the states read the same way.
PointResult runWithTangents(const PointRequest& request, RunLevel level, DaeIntegrator& engine,
                            const std::atomic<bool>* cancel) {
    const Stepping stepping = steppingAt(request, level);
    const SteppingInputs inputs(request.conditions, stepping);
    const std::vector<Observation> observations = observationsFor(request, stepping);
    const RatePoint rates = ratesOf(request.conditions);
    PointResult result = emptyResult(request, stepping);
    std::vector<PointResult> moved(request.tangents.size());
    TangentReadings readings(request, result, moved);
    const PointStepper stepper(inputs, engine);
    PointState state(stepping.gridPoints);
    for (const RateConstant r : request.tangents) state.tangents.emplace_back(stepping.gridPoints, r);
    const std::optional<StepFailure> failed =
        runOnePoint(stepper, state, rates, 0, observations, readings, &readings, cancel, nullptr);
    if (failed) {
        markFailed(result, request.conditions, stepping, rates, *failed);
        for (PointResult& t : moved)
            for (std::vector<double>& v : t.densities) std::fill(v.begin(), v.end(), notANumber);
    } else {
        flagPointValues(request.conditions, result);
    }
    result.tangents.constants = request.tangents;
    for (PointResult& t : moved) result.tangents.densities.push_back(std::move(t.densities));
    return result;
}

PointResult runAt(const PointRequest& request, RunLevel level, DaeIntegrator& engine, const std::atomic<bool>* cancel) {
    if (!request.tangents.empty()) return runWithTangents(request, level, engine, cancel);
    const PointRequest* const one[] = {&request};
    return std::move(runLevel(one, level, engine, cancel).front());
}

// A fixed combination: each of its runs once, then their weighted sum, and that of their tangents.
PointResult runCombination(const PointRequest& request, const Combination& combination, DaeIntegrator& engine,
                           const std::atomic<bool>* cancel) {
    std::map<RunLevel, PointResult> results;
    for (const WeightedRun& run : combination.runs)
        if (!results.contains(run.level)) results.emplace(run.level, runAt(request, run.level, engine, cancel));
    std::vector<const PointResult*> runs;
    std::vector<const PointTangents*> moved;
    for (const WeightedRun& run : combination.runs) {
        runs.push_back(&results.at(run.level));
        moved.push_back(&results.at(run.level).tangents);
    }
    PointResult combined = combineRuns(combination, runs, request.conditions);
    if (!request.tangents.empty()) {
        combined.tangents = combineTangents(combination, moved, combined);
        combined.tangents.constants = request.tangents;
    }
    combined.choice = RefinementChoice{};
    combined.choice.combination = combination;
    combined.choice.ok = combined.ok();
    return combined;
}

// A point refined as asked, its runs made by `runLevel`; automatic exchanges start where the
// refined equations' exchanges are stable for its constants.
PointResult refinedPoint(const PointRequest& request, const Refinement& asked,
                         const std::function<PointResult(RunLevel)>& runLevel) {
    const Refinement refinement = refinementFor(asked, request.conditions);
    std::map<RunLevel, PointResult> results;
    const bool transmigration = request.conditions.rates.hasTransmigration;
    const RefinementChoice choice = settleRefinement(refinement, [&](RunLevel level, StateValues& values) {
        const PointResult& result = results[level] = runLevel(level);
        for (const CellState s : allCellStates) {
            const std::size_t k = static_cast<std::size_t>(s);
            // Without transmigration there is nothing of that state to settle.
            if (s == CellState::transmigrated && !transmigration) values[k].clear();
            else values[k] = result.densities[k];
        }
        return result.ok();
    });
    std::vector<const PointResult*> runs;
    for (const WeightedRun& run : choice.combination.runs) runs.push_back(&results.at(run.level));
    PointResult point = combineRuns(choice.combination, runs, request.conditions);
    if (point.ok() && !choice.settled)
        for (unsigned& flag : point.flags) flag |= valueNotConverged;
    point.choice = choice;
    return point;
}

// What a settling that asks for a level not yet run throws: see settleTogether.
struct LevelNotYetRun {
    RunLevel level;
};

// Points that differ in their rate constants only, each refined as asked, settled in step with one
// another: each settling runs as far as the levels run so far take it and asks for the next it
// needs; the levels asked for in a round are run together for the points that asked (side by side
// where the engine and the level allow), and each settling starts again with them. A settling is a
// fixed function of its values, so every point asks for the levels it asks for alone, and no more:
// no level runs that its settling does not read, and every point gets its values alone, to the bit.
void settleTogether(std::span<const PointRequest> requests, std::span<const std::size_t> group, const Refinement& asked,
                    DaeIntegrator& engine, const std::atomic<bool>* cancel, std::vector<PointResult>& results) {
    std::vector<std::map<RunLevel, PointResult>> kept(group.size());
    std::vector<std::size_t> open(group.size());
    for (std::size_t j = 0; j < open.size(); ++j) open[j] = j;
    while (!open.empty()) {
        std::map<RunLevel, std::vector<std::size_t>> wanted;
        std::vector<std::size_t> still;
        for (const std::size_t j : open) {
            try {
                results[group[j]] = refinedPoint(requests[group[j]], asked, [&](RunLevel level) {
                    const auto found = kept[j].find(level);
                    if (found == kept[j].end()) throw LevelNotYetRun{level};
                    return found->second;
                });
            } catch (const LevelNotYetRun& missing) {
                wanted[missing.level].push_back(j);
                still.push_back(j);
            }
        }
        for (const auto& [level, members] : wanted) {
            std::vector<const PointRequest*> at;
            for (const std::size_t j : members) at.push_back(&requests[group[j]]);
            std::vector<PointResult> made = runLevel(at, level, engine, cancel);
            for (std::size_t i = 0; i < members.size(); ++i) kept[members[i]].emplace(level, std::move(made[i]));
        }
        open = std::move(still);
    }
}

// A group of requests that differ in their rate constants only, into their places in `results`.
void runGroup(std::span<const PointRequest> requests, std::span<const std::size_t> group, DaeIntegrator& engine,
              const std::atomic<bool>* cancel, std::vector<PointResult>& results) {
    const PointRequest& front = requests[group.front()];
    if (front.combination) {
        for (const std::size_t k : group) results[k] = runCombination(requests[k], *front.combination, engine, cancel);
        return;
    }
    if (front.refinement) {
        settleTogether(requests, group, *front.refinement, engine, cancel, results);
        return;
    }
    if (!front.tangents.empty()) {
        for (const std::size_t k : group) results[k] = runAt(requests[k], levelOf(requests[k]), engine, cancel);
        return;
    }
    std::vector<const PointRequest*> members;
    for (const std::size_t k : group) members.push_back(&requests[k]);
    std::vector<PointResult> made = runLevel(members, levelOf(front), engine, cancel);
    for (std::size_t j = 0; j < group.size(); ++j) results[group[j]] = std::move(made[j]);
}

} // namespace

bool differInRateConstantsOnly(const PointRequest& a, const PointRequest& b) {
    Conditions same = b.conditions;
    for (const RateConstant r : allRateConstants) rateValue(same.rates, r) = rateValue(a.conditions.rates, r);
    return same == a.conditions && a.couplingSteps == b.couplingSteps && a.steps == b.steps && a.times == b.times &&
           a.positions == b.positions && a.gridPoints == b.gridPoints && a.landing == b.landing &&
           a.combination == b.combination && a.refinement == b.refinement && a.tangents == b.tangents;
}

std::vector<PointResult> runPoints(std::span<const PointRequest> requests, DaeIntegrator& engine,
                                   const std::atomic<bool>* cancel) {
    for (const PointRequest& request : requests) {
        if (request.combination && request.refinement)
            throw std::invalid_argument("a point is run at a fixed combination or refined, not both");
        if (!request.tangents.empty() && request.refinement)
            throw std::invalid_argument("tangents are carried through a fixed combination, not through a refinement");
        checkTangents(request, engine);
    }
    // Groups of requests that differ in their rate constants only, in the order of their first.
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t k = 0; k < requests.size(); ++k) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const std::vector<std::size_t>& g) {
            return differInRateConstantsOnly(requests[g.front()], requests[k]);
        });
        if (group == groups.end()) groups.push_back({k});
        else group->push_back(k);
    }
    std::vector<PointResult> results(requests.size());
    for (const std::vector<std::size_t>& group : groups) runGroup(requests, group, engine, cancel, results);
    return results;
}

double couplingChange(const StateValues& coarse, const StateValues& fine) {
    double change = 0.0;
    for (std::size_t s = 0; s < fine.size(); ++s) {
        const std::vector<double>& a = coarse[s];
        const std::vector<double>& b = fine[s];
        double scale = 0.0, difference = 0.0;
        for (std::size_t k = 0; k < b.size(); ++k) {
            scale = std::max(scale, std::abs(b[k]));
            difference = std::max(difference, std::abs(a[k] - b[k]));
            if (!std::isfinite(a[k]) || !std::isfinite(b[k])) difference = std::numeric_limits<double>::infinity();
        }
        if (difference == 0.0) continue;
        change = std::max(change, scale > 0.0 ? difference / scale : std::numeric_limits<double>::infinity());
    }
    return change;
}

} // namespace flowchamber
