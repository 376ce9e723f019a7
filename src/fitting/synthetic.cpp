#include <flowchamber/fitting/synthetic.hpp>

#include <cmath>
#include <cstdio>
#include <random>

#include <stdexcept>

#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/model/grid_positions.hpp>

namespace flowchamber::fit {

namespace {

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
    std::vector<int> gridPoints;
    for (const double x : design.positions) {
        const std::optional<int> g = gridPointAt(x);
        if (!g) throw std::invalid_argument("a synthetic design's position is not one of the model's grid points");
        gridPoints.push_back(*g);
    }
    for (std::size_t c = 0; c < design.conditions.size(); ++c) {
        PointRequest request;
        request.conditions = conditionsFor(run, design.conditions[c]);
        request.couplingSteps = design.couplingSteps;
        request.times = design.times;
        request.gridPoints = gridPoints;
        const PointResult point = runPoint(request, *makeEngine(Engine::exact));
        if (!point.ok()) throw std::runtime_error("synthetic measurements: " + point.failure->message);
        for (std::size_t t = 0; t < design.times.size(); ++t)
            for (std::size_t k = 0; k < gridPoints.size(); ++k)
                for (const CellState state : design.states) {
                    const double value = point.at(state, t, k);
                    Measurement m;
                    m.time = design.times[t];
                    m.position = design.positions[k];
                    m.gridPoint = gridPoints[k];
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
