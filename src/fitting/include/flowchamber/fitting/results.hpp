#pragma once

#include <string>
#include <vector>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/measurements.hpp>

namespace flowchamber::fit {

// What the tool prints: one line per free constant (estimate, standard error, 95 % profile
// interval, identifiable yes/no), the goodness of fit, the weighting, the starts, and in words each
// constant the data do not pin down and each strongly correlated pair.
std::string resultTable(const FitResult& result, const MeasurementSet& data);

// {"parameters": {"<key>": {"estimate", "std_error", "ci95": [lo, hi], "identifiable"}}, "cost",
// "dof", "converged", "starts", "coupling_steps"} (the exchanges per time step of the fit's model,
// chosen by the same rule as a sweep's "auto"). What cannot be had (a standard error of a rank-deficient fit, an
// open side of an interval) is null.
std::string resultJson(const FitResult& result);

// Each measurement beside the fitted value and the residual, one line each, with a header.
std::string resultCsv(const FitResult& result, const MeasurementSet& data);

// The fitted model over the run, for the picture: per condition and measured state, one curve per
// measured position.
struct FittedCurve {
    std::size_t condition = 0;
    CellState state = CellState::rolling;
    int gridPoint = 6;
    std::vector<double> times;  // s
    std::vector<double> values; // cells/cm^2
};
std::vector<FittedCurve> fittedCurves(const FitSettings& settings, const MeasurementSet& data,
                                      const FitResult& result, int pointsPerCurve = 121);

// A flow condition in words, "shear stress 2 dyn/cm^2", from the measurement columns; empty when the
// file has no flow columns.
std::string conditionLabel(const FlowSettings& flow);

} // namespace flowchamber::fit
