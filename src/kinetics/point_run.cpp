#include <flowchamber/kinetics/point_run.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>

#include <flowchamber/kinetics/sweep_driver.hpp>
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
        for (std::vector<double>& v : result.densities) v.assign(request.readingCount() * request.gridPoints.size(), notANumber);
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
        const std::size_t positions = request_.gridPoints.size();
        for (std::size_t k = 0; k < positions; ++k) {
            const int g = request_.gridPoints[k]; // the sweep reports the eleven positions on any grid
            const std::size_t at = reading * positions + k;
            result_.densities[0][at] = rollingCellsPerCm2(c, point.rolling(g));
            result_.densities[1][at] = adherentCellsPerCm2(c, point.adherent(g));
            result_.densities[2][at] = transmigratedCellsPerCm2(c, point.transmigrated(g));
        }
    }

    const PointRequest& request_;
    PointResult& result_;
};

void checkRequest(const PointRequest& request, std::int32_t stepCount) {
    if (!request.steps.empty() && !request.times.empty())
        throw std::invalid_argument("a point is read at time steps or at times of flow, not both");
    for (const std::int32_t step : request.steps)
        if (step < 1 || step > stepCount) throw std::invalid_argument("a time step to read lies outside the run");
    for (const int g : request.gridPoints)
        if (g < 1 || g > gridPointCount) throw std::invalid_argument("a grid point to read lies off the grid");
    if (!isModelGrid(request.gridSize))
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

std::string flagText(unsigned flags) {
    std::string text;
    const std::pair<unsigned, const char*> names[] = {
        {valueFailed, "failed"}, {valueNotFinite, "not_finite"}, {valueNegative, "negative"}, {valueNotConverged, "not_converged"}};
    for (const auto& [flag, name] : names)
        if ((flags & flag) != 0) {
            if (!text.empty()) text += ';';
            text += name;
        }
    return text;
}

namespace {

SweepPlan planOf(const PointRequest& request) {
    SweepPlan plan;
    for (RateSweep& sweep : plan.rates) sweep = RateSweep{0.0, 1};
    plan.outputStep = dialogueOutputStep;
    plan.timeStepCount = timeStepCountOf(request.conditions, plan.outputStep);
    plan.couplingSteps = std::max<std::int32_t>(request.couplingSteps, 1);
    plan.gridPoints = request.gridSize;
    plan.landing = request.landing;
    checkRequest(request, plan.timeStepCount);
    return plan;
}

RatePoint ratesOf(const Conditions& c) {
    RatePoint rates;
    for (const RateConstant r : allRateConstants) {
        rates.index[static_cast<std::size_t>(r)] = 1;
        rates.value[static_cast<std::size_t>(r)] = rateValue(c.rates, r);
    }
    return rates;
}

PointResult emptyResult(const PointRequest& request, const SweepPlan& plan) {
    PointResult result;
    result.couplingSteps = plan.couplingSteps;
    result.gridSize = plan.gridPoints;
    result.timeStepCount = plan.timeStepCount;
    result.positions = request.gridPoints.size();
    return result;
}

void markFailed(PointResult& result, const Conditions& c, const SweepPlan& plan, const IntegrationFailure& error) {
    result.failure = PointFailure{std::string(error.what()),
                                  error.step,
                                  error.stepCount,
                                  outputStepSeconds(c, plan.outputStep) * static_cast<double>(error.step),
                                  std::string(daeSystemName(error.system)),
                                  plan.couplingSteps,
                                  error.integratorMessage};
    for (std::vector<double>& v : result.densities) std::fill(v.begin(), v.end(), notANumber);
    result.flags.assign(result.densities[0].size(), valueFailed);
}

// Hands what the sweep hears of each of its sweep points to that point's readings; the sweep
// starts at point `first` of the batch.
class BatchReadings final : public SweepObserver {
public:
    BatchReadings(std::span<Readings> readings, std::size_t first) : readings_(readings), first_(first) {}
    bool observesStep(std::int32_t step) const override { return readings_[first_].observesStep(step); }
    std::span<const double> observedTimes() const override { return readings_[first_].observedTimes(); }
    void afterTimeStep(std::int32_t step, const SweepPointView& point) override {
        readings_[first_ + point.point].afterTimeStep(step, point);
    }
    void atTime(std::size_t time, const SweepPointView& point) override { readings_[first_ + point.point].atTime(time, point); }

private:
    std::span<Readings> readings_;
    std::size_t first_;
};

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

} // namespace

PointResult runPointWithTangents(const PointRequest& request, std::span<const RateConstant> constants,
                                 DaeIntegrator& engine, PointTangents& tangents, const std::atomic<bool>* cancel) {
    const Conditions& c = request.conditions;
    const SweepPlan plan = planOf(request);
    PointResult result = emptyResult(request, plan);
    // The densities are the scaled states times constants of the chamber and the flow, so their
    // tangents are the tangents of the states read the same way.
    std::vector<PointResult> moved(constants.size());
    TangentReadings readings(request, result, moved);
    tangents.constants.assign(constants.begin(), constants.end());
    tangents.densities.clear();
    try {
        runSweepPointWithTangents(c, plan, ratesOf(c), constants, readings, engine, cancel);
    } catch (const IntegrationFailure& error) {
        markFailed(result, c, plan, error);
        for (PointResult& t : moved)
            for (std::vector<double>& v : t.densities) std::fill(v.begin(), v.end(), notANumber);
    }
    for (PointResult& t : moved) tangents.densities.push_back(std::move(t.densities));
    if (result.ok()) flagPointValues(c, result);
    return result;
}

PointResult runPoint(const PointRequest& request, DaeIntegrator& engine, const std::atomic<bool>* cancel) {
    const Conditions& c = request.conditions;
    const SweepPlan plan = planOf(request);
    const RatePoint rates = ratesOf(c);
    PointResult result = emptyResult(request, plan);
    Readings readings(request, result);
    DaeIntegrator* const engines[] = {&engine};
    try {
        runSweep(c, plan, std::span<const RatePoint>(&rates, 1), readings, engines, cancel);
    } catch (const IntegrationFailure& error) {
        markFailed(result, c, plan, error);
        return result;
    }
    flagPointValues(c, result);
    return result;
}

bool differInRateConstantsOnly(const PointRequest& a, const PointRequest& b) {
    Conditions same = b.conditions;
    for (const RateConstant r : allRateConstants) rateValue(same.rates, r) = rateValue(a.conditions.rates, r);
    return same == a.conditions && a.couplingSteps == b.couplingSteps && a.steps == b.steps && a.times == b.times &&
           a.gridPoints == b.gridPoints && a.gridSize == b.gridSize && a.landing == b.landing;
}

std::vector<PointResult> runPoints(std::span<const PointRequest> requests, DaeIntegrator& engine,
                                   const std::atomic<bool>* cancel) {
    std::vector<PointResult> results;
    results.reserve(requests.size());
    const bool together = std::all_of(requests.begin(), requests.end(),
                                      [&](const PointRequest& r) { return differInRateConstantsOnly(requests.front(), r); });
    if (requests.size() < 2 || !together) {
        for (const PointRequest& request : requests) results.push_back(runPoint(request, engine, cancel));
        return results;
    }
    const Conditions& c = requests.front().conditions;
    const SweepPlan plan = planOf(requests.front());
    std::vector<RatePoint> rates;
    for (const PointRequest& request : requests) {
        rates.push_back(ratesOf(request.conditions));
        results.push_back(emptyResult(request, plan));
    }
    std::vector<Readings> readings;
    readings.reserve(requests.size());
    for (std::size_t k = 0; k < requests.size(); ++k) readings.emplace_back(requests[k], results[k]);
    DaeIntegrator* const engines[] = {&engine};
    // A point that fails stops the sweep there; the points after it start again without it.
    for (std::size_t first = 0; first < requests.size();) {
        BatchReadings heard(readings, first);
        try {
            runSweep(c, plan, std::span<const RatePoint>(rates).subspan(first), heard, engines, cancel);
            first = requests.size();
        } catch (const IntegrationFailure& error) {
            const std::size_t failed = first + error.point;
            markFailed(results[failed], requests[failed].conditions, plan, error);
            first = failed + 1;
        }
    }
    for (std::size_t k = 0; k < requests.size(); ++k)
        if (results[k].ok()) flagPointValues(requests[k].conditions, results[k]);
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
