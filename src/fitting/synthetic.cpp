#include <flowchamber/fitting/synthetic.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include <stdexcept>

#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/model/number_text.hpp>

namespace flowchamber::fit {

namespace {

std::string number(double value) { return shortNumber(value, 10); }

} // namespace

MeasurementSet synthesizeMeasurements(const Conditions& run, const SyntheticDesign& design) {
    MeasurementSet set;
    set.source = "synthetic measurements";
    set.conditions = design.conditions;
    const bool counted = design.fieldAreaMm2 > 0.0;
    set.weighting = counted ? Weighting::countingError : design.relativeSd > 0.0 ? Weighting::givenSd : Weighting::equal;
    const double areaCm2 = design.fieldAreaMm2 / 100.0;
    std::mt19937_64 random(design.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<int> positions;
    for (const double x : design.positions) {
        const std::optional<int> g = gridPointAt(x);
        if (!g) throw std::invalid_argument("a synthetic design's position is not one of the model's grid points");
        positions.push_back(*g);
    }
    for (std::size_t c = 0; c < design.conditions.size(); ++c) {
        PointRequest request;
        request.conditions = conditionsFor(run, design.conditions[c]);
        request.couplingSteps = design.couplingSteps;
        request.times = design.times;
        request.positions = positions;
        request.refinement = design.refinement;
        const std::unique_ptr<DaeIntegrator> engine = makeEngine(Engine::exact);
        const PointResult point = runPoint(request, *engine);
        if (!point.ok()) throw std::runtime_error("synthetic measurements: " + point.failure->message);
        for (std::size_t t = 0; t < design.times.size(); ++t)
            for (std::size_t k = 0; k < positions.size(); ++k)
                for (std::size_t s = 0; s < design.states.size() + (design.bound ? 1 : 0); ++s)
                    for (int replicate = 1; replicate <= (counted ? std::max(design.replicates, 1) : 1); ++replicate) {
                        const bool bound = s == design.states.size();
                        const CellState state = bound ? CellState::rolling : design.states[s];
                        const double value = bound ? point.at(CellState::rolling, t, k) + point.at(CellState::adherent, t, k)
                                                   : point.at(state, t, k);
                        Measurement m;
                        m.bound = bound;
                        m.time = design.times[t];
                        m.position = design.positions[k];
                        m.gridPoint = positions[k];
                        m.state = state;
                        m.condition = c;
                        m.line = set.rows.size() + 2;
                        if (counted) {
                            // A negative binomial count is a Poisson count whose mean varies from field to
                            // field as a gamma variable of mean mu and variance dispersion mu^2.
                            double mean = std::max(value * areaCm2, 0.0);
                            if (design.dispersion > 0.0 && mean > 0.0)
                                mean = std::gamma_distribution<double>(1.0 / design.dispersion, design.dispersion * mean)(random);
                            const double count =
                                mean > 0.0 ? static_cast<double>(std::poisson_distribution<long long>(mean)(random)) : 0.0;
                            m.count = count;
                            m.area = areaCm2;
                            m.density = count / areaCm2;
                            m.sd = std::sqrt(std::max(count, 1.0)) / areaCm2;
                            m.replicate = std::to_string(replicate);
                        } else {
                            m.density = value * (1.0 + design.relativeNoise * gauss(random));
                            m.sd = design.relativeSd > 0.0 ? design.relativeSd * value : 1.0;
                        }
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
    const bool counted = data.hasCounts();
    text += counted ? "time_s,x_star,state,replicate,count,area_mm2" : "time_s,x_star,state,density_cells_per_cm2";
    if (data.weighting == Weighting::givenSd) text += ",sd_cells_per_cm2";
    for (const FlowVariable v : flowColumns) text += "," + std::string(columnOf(v));
    text += "\n";
    for (const Measurement& m : data.rows) {
        text += number(m.time) + "," + number(m.position) + "," + std::string(measuredStateName(m)) + ",";
        text += counted ? m.replicate + "," + number(*m.count) + "," + number(m.area * 100.0) : number(m.density);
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
