#include <flowchamber/fitting/results.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include <flowchamber/fitting/fit_error.hpp>
#include <flowchamber/fitting/forward_model.hpp>
#include <flowchamber/textio/csv_text.hpp>

namespace flowchamber::fit {

namespace {

// Up to 6 significant digits, for the table.
std::string shown(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Full precision for the files; JSON has no infinity or NaN, so those become null.
std::string exact(double value) {
    if (!std::isfinite(value)) return "null";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}
std::string exact(const std::optional<double>& value) { return value ? exact(*value) : "null"; }

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string jsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}


const std::array<std::string_view, flowVariableCount> flowWords = {"shear stress", "rolling velocity",
                                                                   "inlet concentration"};
const std::array<std::string_view, flowVariableCount> flowUnits = {"dyn/cm^2", "um/s", "million cells/ml"};

} // namespace

std::string conditionLabel(const FlowSettings& flow) {
    std::string label;
    for (int v = 0; v < flowVariableCount; ++v)
        if (const auto& value = flow[static_cast<std::size_t>(v)])
            label += (label.empty() ? "" : ", ") + std::string(flowWords[static_cast<std::size_t>(v)]) + " " +
                     shown(*value) + " " + std::string(flowUnits[static_cast<std::size_t>(v)]);
    return label;
}

std::string resultTable(const FitResult& result, const MeasurementSet& data) {
    std::string text;
    text += padded("constant", 17) + padded("estimate", 14) + padded("std. error", 14) +
            padded("95 % interval (profile)", 30) + "identifiable\n";
    for (const ParameterResult& p : result.parameters) {
        const std::string interval = "[" + (p.profileLower ? shown(*p.profileLower) : std::string("open")) + ", " +
                                     (p.profileUpper ? shown(*p.profileUpper) : std::string("open")) + "]";
        text += padded(std::string(keyOf(p.constant)), 17) + padded(shown(p.estimate), 14) +
                padded(p.stdError ? shown(*p.stdError) : std::string("-"), 14) +
                padded(result.parameters.front().profile.empty() ? std::string("(no profiles)") : interval, 30) +
                (p.identifiable ? "yes" : "no") + "\n";
    }
    text += "\n";
    text += "weighted residual sum of squares " + shown(result.weightedRss) + ", " + std::to_string(result.dof) +
            " degrees of freedom, reduced chi-square " + shown(result.reducedChiSquare) + "\n";
    if (std::abs(result.cost - result.weightedRss) > 1e-12 * std::max(1.0, result.weightedRss))
        text += "robust cost " + shown(result.cost) + " (the loss softens the largest residuals)\n";
    text += "weights: " + std::string(describe(data.weighting)) + "\n";
    text += std::to_string(data.rows.size()) + " measurements, " + std::to_string(data.conditions.size()) +
            " flow condition" + (data.conditions.size() == 1 ? "" : "s") + ", " + std::to_string(result.couplingSteps) +
            " coupling step" + (result.couplingSteps == 1 ? "" : "s") + " per time step (" +
            (result.couplingChosen ? "chosen at the start" : "fixed by the run") + "; doubled, they change the fitted "
            "values by " + shown(result.couplingChange) + ")\n";
    text += std::to_string(result.starts) + " starts: " + std::to_string(result.startsAtBest) +
            " reached the best cost" +
            (result.failedStarts > 0 ? ", " + std::to_string(result.failedStarts) + " failed (forward runs broke down)"
                                     : std::string()) +
            "; the best " + (result.converged ? "converged" : "did NOT converge") + "\n";
    if (result.covarianceRankDeficient)
        text += "the Jacobian is rank-deficient: some combination of the free constants does not change the model "
                "values at the measurements\n";
    for (const ParameterResult& p : result.parameters)
        if (!p.identifiable || !p.note.empty())
            text += std::string(keyOf(p.constant)) + (p.identifiable ? ": " : " is not identifiable: ") + p.note + "\n";
    for (const CorrelatedPair& pair : result.correlated)
        text += std::string(keyOf(pair.first)) + " and " + std::string(keyOf(pair.second)) +
                " are strongly correlated (r = " + shown(pair.correlation) +
                "): the data pin down a combination of the two better than either\n";
    if (result.idaCheck) {
        text += "check with IDA: estimates";
        for (const double e : result.idaCheck->estimates) text += " " + shown(e);
        text += ", largest relative difference " + shown(result.idaCheck->largestRelativeDifference) + "\n";
    }
    for (const std::string& flag : result.flags) text += "flagged: " + flag + "\n";
    return text;
}

std::string resultJson(const FitResult& result) {
    std::string text = "{\"parameters\": {";
    for (std::size_t k = 0; k < result.parameters.size(); ++k) {
        const ParameterResult& p = result.parameters[k];
        text += (k == 0 ? "" : ", ") + jsonString(keyOf(p.constant)) + ": {\"estimate\": " + exact(p.estimate) +
                ", \"std_error\": " + exact(p.stdError) + ", \"ci95\": [" + exact(p.profileLower) + ", " +
                exact(p.profileUpper) + "], \"identifiable\": " + (p.identifiable ? "true" : "false") + "}";
    }
    text += "}, \"cost\": " + exact(result.cost) + ", \"dof\": " + std::to_string(result.dof) +
            ", \"converged\": " + (result.converged ? "true" : "false") + ", \"starts\": " +
            std::to_string(result.starts) + ", \"coupling_steps\": " + std::to_string(result.couplingSteps) + "}\n";
    return text;
}

std::string resultCsv(const FitResult& result, const MeasurementSet& data) {
    std::vector<int> flowColumns;
    for (int v = 0; v < flowVariableCount; ++v)
        if (std::any_of(data.conditions.begin(), data.conditions.end(),
                        [&](const FlowSettings& c) { return c[static_cast<std::size_t>(v)].has_value(); }))
            flowColumns.push_back(v);
    const bool replicates = std::any_of(data.rows.begin(), data.rows.end(), [](const Measurement& m) { return !m.replicate.empty(); });
    std::string text = "line,time_s,x_star,state";
    for (const int v : flowColumns) text += "," + std::string(columnOf(static_cast<FlowVariable>(v)));
    if (replicates) text += ",replicate";
    text += ",measured_cells_per_cm2,sd_cells_per_cm2,fitted_cells_per_cm2,residual_cells_per_cm2,weighted_residual\n";
    for (std::size_t k = 0; k < data.rows.size(); ++k) {
        const Measurement& m = data.rows[k];
        text += std::to_string(m.line) + "," + exact(m.time) + "," + exact(m.position) + "," + std::string(nameOf(m.state));
        for (const int v : flowColumns) {
            const auto& value = data.conditions[m.condition][static_cast<std::size_t>(v)];
            text += "," + (value ? exact(*value) : std::string());
        }
        if (replicates) text += "," + csvTextField(m.replicate);
        text += "," + exact(m.density) + "," + exact(m.sd) + "," + exact(result.fitted[k]) + "," +
                exact(result.fitted[k] - m.density) + "," + exact(result.residuals[k]) + "\n";
    }
    return text;
}

std::vector<FittedCurve> fittedCurves(const FitSettings& settings, const MeasurementSet& data, const FitResult& result,
                                      int pointsPerCurve) {
    RateValues rates = rateValuesOf(settings.run.rates);
    for (const ParameterResult& p : result.parameters) rates[static_cast<std::size_t>(p.constant)] = p.estimate;
    const ForwardModel model(settings.run, data, result.couplingSteps);
    ForwardModel::Workspace workspace = model.workspace(Engine::exact);
    std::vector<FittedCurve> curves;
    for (std::size_t c = 0; c < model.conditionCount(); ++c) {
        std::vector<double> times;
        const double end = model.conditionsOf(c).totalTime;
        for (int k = 0; k < pointsPerCurve; ++k) times.push_back(end * k / (pointsPerCurve - 1));
        const auto states = model.statesAt(c, rates, times, workspace);
        if (!states) throw FitError("the model run with the fitted constants fails within the run of condition " +
                                    std::to_string(c + 1) + ", so its curves cannot be drawn");
        std::set<std::pair<int, int>> measured; // (state, grid point)
        for (const Measurement& m : data.rows)
            if (m.condition == c) measured.emplace(static_cast<int>(m.state), m.gridPoint);
        for (const auto& [state, g] : measured) {
            FittedCurve curve{c, static_cast<CellState>(state), g, times, {}};
            for (const auto& atTime : *states) curve.values.push_back(atTime[static_cast<std::size_t>(state)](g));
            curves.push_back(std::move(curve));
        }
    }
    return curves;
}

} // namespace flowchamber::fit
