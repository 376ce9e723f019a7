#include <flowchamber/fit/forward_model.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <flowchamber/kinetics/exact_step_engine.hpp>
#include <flowchamber/kinetics/ida_integrator.hpp>
#include <flowchamber/kinetics/sweep_observer.hpp>
#include <flowchamber/kinetics/sweep_points.hpp>
#include <flowchamber/model/densities.hpp>
#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/time_stepping.hpp>
#include <flowchamber/runconfig/run_config.hpp>

namespace flowchamber::fit {

namespace {

// Records the three populations at the observer's times of flow.
class StatesAtTimes final : public SweepObserver {
public:
    explicit StatesAtTimes(std::span<const double> times) : times_(times), states_(times.size()) {}

    std::span<const double> observedTimes() const override { return times_; }
    void atTime(std::size_t time, const SweepPointView& point) override {
        states_[time] = {point.rolling, point.adherent, point.transmigrated};
    }
    const std::vector<std::array<GridArray, cellStateCount>>& states() const { return states_; }

private:
    std::span<const double> times_;
    std::vector<std::array<GridArray, cellStateCount>> states_;
};

double densityOf(const Conditions& c, CellState state, double scaled) {
    switch (state) {
    case CellState::rolling: return rollingCellsPerCm2(c, scaled);
    case CellState::adherent: return adherentCellsPerCm2(c, scaled);
    case CellState::transmigrated: break;
    }
    return transmigratedCellsPerCm2(c, scaled);
}

// The exact step engine keeps a few propagators per system, enough for a sweep's one step length.
// A fit reads the states at measured times inside time steps, each reached by a shorter step of its
// own length, and runs the same condition thousands of times: one engine per step length keeps
// every propagator from one forward run to the next. Each engine still decides for itself, bit for
// bit, whether a kept propagator fits the step, so the routing only saves work.
class EnginePerStepLength final : public DaeIntegrator {
public:
    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override {
        const double h = tout - tau;
        const double resolution = 4.0 * std::numeric_limits<double>::epsilon() * std::max(std::abs(tau), std::abs(tout));
        if (last_ < engines_.size() && std::abs(engines_[last_].first - h) <= resolution)
            return engines_[last_].second->integrateStep(system, context, tau, tout, y, yp);
        for (last_ = 0; last_ < engines_.size(); ++last_)
            if (std::abs(engines_[last_].first - h) <= resolution)
                return engines_[last_].second->integrateStep(system, context, tau, tout, y, yp);
        engines_.emplace_back(h, std::make_unique<ExactStepEngine>());
        last_ = engines_.size() - 1;
        return engines_.back().second->integrateStep(system, context, tau, tout, y, yp);
    }

private:
    std::vector<std::pair<double, std::unique_ptr<ExactStepEngine>>> engines_;
    std::size_t last_ = 0;
};

RatePoint ratePointOf(const RateValues& rates) {
    RatePoint point;
    point.index.fill(1);
    point.value = rates;
    return point;
}

} // namespace

RateValues rateValuesOf(const RateConstants& rates) {
    RateValues values{};
    for (const RateConstant r : allRateConstants) values[static_cast<std::size_t>(r)] = rateValue(rates, r);
    return values;
}

Conditions conditionsFor(const Conditions& run, const FlowSettings& flow) {
    // The flow variables in the order of FlowVariable, as the run config names and converts them.
    constexpr std::array<RunParameter, flowVariableCount> parameters = {
        RunParameter::shearStress, RunParameter::rollingVelocity, RunParameter::inletConcentration};
    Conditions c = run;
    for (std::size_t v = 0; v < flow.size(); ++v)
        if (flow[v]) setRunParameter(c, parameters[v], *flow[v]);
    deriveQuantities(c);
    return c;
}

ForwardModel::Workspace::Workspace(std::size_t conditions, Engine engine) {
    for (std::size_t c = 0; c < conditions; ++c) {
        if (engine == Engine::exact) {
            integrators_.push_back(std::make_unique<EnginePerStepLength>());
        } else {
            integrators_.push_back(std::make_unique<IdaIntegrator>());
        }
    }
}

ForwardModel::ForwardModel(const Conditions& run, const MeasurementSet& data, int couplingSteps)
    : couplingSteps_(std::max(couplingSteps, 1)) {
    for (const FlowSettings& flow : data.conditions) {
        conditions_.push_back(conditionsFor(run, flow));
        SweepPlan plan;
        for (RateSweep& sweep : plan.rates) sweep = RateSweep{0.0, 1};
        plan.outputStep = dialogueOutputStep;
        plan.timeStepCount = timeStepCountOf(conditions_.back(), plan.outputStep);
        plan.couplingSteps = couplingSteps_;
        plans_.push_back(plan);
    }
    times_.resize(conditions_.size());
    measurements_.resize(conditions_.size());
    for (std::size_t k = 0; k < data.rows.size(); ++k) {
        const Measurement& m = data.rows[k];
        times_[m.condition].push_back(m.time);
        measurements_[m.condition].push_back(k);
    }
    gridPoints_.resize(conditions_.size());
    for (const Measurement& m : data.rows) {
        std::vector<int>& points = gridPoints_[m.condition];
        if (std::find(points.begin(), points.end(), m.gridPoint) == points.end()) points.push_back(m.gridPoint);
    }
    for (std::vector<double>& times : times_) {
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
    }
    lookups_.resize(data.rows.size());
    for (std::size_t k = 0; k < data.rows.size(); ++k) {
        const Measurement& m = data.rows[k];
        const std::vector<double>& times = times_[m.condition];
        const auto at = std::lower_bound(times.begin(), times.end(), m.time);
        lookups_[k] = Lookup{static_cast<std::size_t>(at - times.begin()), m.gridPoint, m.state};
    }
}

void ForwardModel::evaluate(const RateValues& rates, Workspace& workspace, std::span<double> values,
                            ValueChecks* checks) const {
    const RatePoint point = ratePointOf(rates);
    if (checks) *checks = ValueChecks{};
    for (std::size_t c = 0; c < conditions_.size(); ++c) {
        StatesAtTimes observer(times_[c]);
        DaeIntegrator* integrator = &workspace.integrator(c);
        ++forwardRuns_;
        runSweep(conditions_[c], plans_[c], std::span<const RatePoint>(&point, 1), observer,
                 std::span<DaeIntegrator* const>(&integrator, 1));
        const auto& states = observer.states();
        for (const std::size_t k : measurements_[c]) {
            const Lookup& l = lookups_[k];
            values[k] = densityOf(conditions_[c], l.state, states[l.time][static_cast<std::size_t>(l.state)](l.gridPoint));
        }
        if (!checks) continue;
        for (const auto& atTime : states)
            for (int s = 0; s < cellStateCount; ++s)
                for (const int g : gridPoints_[c]) {
                    const double v = densityOf(conditions_[c], static_cast<CellState>(s), atTime[s](g));
                    if (!std::isfinite(v)) {
                        ++checks->notFinite;
                        continue;
                    }
                    checks->lowestDensity = std::min(checks->lowestDensity, v);
                    checks->largestDensity = std::max(checks->largestDensity, v);
                }
    }
}

std::vector<std::array<GridArray, cellStateCount>> ForwardModel::statesAt(std::size_t condition,
                                                                         const RateValues& rates,
                                                                         std::span<const double> times,
                                                                         Workspace& workspace) const {
    const RatePoint point = ratePointOf(rates);
    StatesAtTimes observer(times);
    DaeIntegrator* integrator = &workspace.integrator(condition);
    ++forwardRuns_;
    runSweep(conditions_[condition], plans_[condition], std::span<const RatePoint>(&point, 1), observer,
             std::span<DaeIntegrator* const>(&integrator, 1));
    std::vector<std::array<GridArray, cellStateCount>> densities = observer.states();
    for (auto& atTime : densities)
        for (int s = 0; s < cellStateCount; ++s)
            for (int g = 1; g <= gridPointCount; ++g)
                atTime[s](g) = densityOf(conditions_[condition], static_cast<CellState>(s), atTime[s](g));
    return densities;
}

} // namespace flowchamber::fit
