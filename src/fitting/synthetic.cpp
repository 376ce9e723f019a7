#include "synthetic.hpp"

#include <cmath>
#include <cstdio>
#include <random>

#include <flowchamber/kinetics/sweep_driver.hpp>
#include <flowchamber/kinetics/sweep_observer.hpp>
#include <flowchamber/kinetics/sweep_points.hpp>
#include <flowchamber/model/densities.hpp>
#include <flowchamber/model/time_stepping.hpp>

namespace flowchamber::fit {

namespace {

class Recorder final : public SweepObserver {
public:
    explicit Recorder(const std::vector<double>& times) : times_(times), states_(times.size()) {}
    std::span<const double> observedTimes() const override { return times_; }
    void atTime(std::size_t time, const SweepPointView& point) override {
        states_[time] = {point.rolling, point.adherent, point.transmigrated};
    }
    const std::vector<std::array<GridArray, cellStateCount>>& states() const { return states_; }

private:
    const std::vector<double>& times_;
    std::vector<std::array<GridArray, cellStateCount>> states_;
};

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

} // namespace

MeasurementSet synthesizeMeasurements(const Conditions& run, const SyntheticDesign& design) {
    MeasurementSet set;
    set.source = "synthetic measurements";
    set.conditions = design.conditions;
    set.weighting = design.relativeSd > 0.0 ? Weighting::givenSd : Weighting::equal;
    std::mt19937_64 random(design.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    RatePoint point;
    point.index.fill(1);
    point.value = rateValuesOf(run.rates);
    for (std::size_t c = 0; c < design.conditions.size(); ++c) {
        const Conditions conditions = conditionsFor(run, design.conditions[c]);
        SweepPlan plan;
        for (RateSweep& sweep : plan.rates) sweep = RateSweep{0.0, 1};
        plan.outputStep = dialogueOutputStep;
        plan.timeStepCount = timeStepCountOf(conditions, plan.outputStep);
        plan.couplingSteps = design.couplingSteps;
        Recorder recorder(design.times);
        runSweep(conditions, plan, std::span<const RatePoint>(&point, 1), recorder, SweepOptions{1, nullptr, Engine::exact});
        for (std::size_t t = 0; t < design.times.size(); ++t)
            for (const double x : design.positions)
                for (const CellState state : design.states) {
                    const int g = static_cast<int>(std::lround(x * 10.0)) + 1;
                    const double scaled = recorder.states()[t][static_cast<std::size_t>(state)](g);
                    const double value = state == CellState::rolling    ? rollingCellsPerCm2(conditions, scaled)
                                         : state == CellState::adherent ? adherentCellsPerCm2(conditions, scaled)
                                                                        : transmigratedCellsPerCm2(conditions, scaled);
                    Measurement m;
                    m.time = design.times[t];
                    m.position = x;
                    m.gridPoint = g;
                    m.state = state;
                    m.condition = c;
                    m.line = set.rows.size() + 2;
                    m.density = value * (1.0 + design.relativeNoise * gauss(random));
                    m.sd = design.relativeSd > 0.0 ? design.relativeSd * value : 1.0;
                    set.rows.push_back(m);
                }
    }
    return set;
}

std::string measurementsCsv(const MeasurementSet& data, const std::string& note) {
    std::string text = "# synthetic: " + note + "\n";
    std::vector<FlowVariable> flowColumns;
    for (int v = 0; v < flowVariableCount; ++v)
        for (const FlowSettings& c : data.conditions)
            if (c[static_cast<std::size_t>(v)]) {
                flowColumns.push_back(static_cast<FlowVariable>(v));
                break;
            }
    text += "time_s,x_star,state,density_cells_per_cm2";
    if (data.weighting == Weighting::givenSd) text += ",sd_cells_per_cm2";
    for (const FlowVariable v : flowColumns) text += "," + std::string(columnOf(v));
    text += "\n";
    for (const Measurement& m : data.rows) {
        text += number(m.time) + "," + number(m.position) + "," + std::string(nameOf(m.state)) + "," + number(m.density);
        if (data.weighting == Weighting::givenSd) text += "," + number(m.sd);
        for (const FlowVariable v : flowColumns) {
            const auto& value = data.conditions[m.condition][static_cast<std::size_t>(v)];
            text += "," + (value ? number(*value) : std::string());
        }
        text += "\n";
    }
    return text;
}

} // namespace flowchamber::fit
