#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <flowchamber/fitting/forward_model.hpp>
#include <flowchamber/fitting/measurements.hpp>
#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber::fit {

// Where a free constant may go. The fit works on log(constant), so the lower bound stays above 0.
struct Bounds {
    double lower = 0.0;
    double upper = std::numeric_limits<double>::infinity();
};

// Robust losses soften the pull of outliers: residuals (in units of their sd) beyond the scale
// count less than their square.
enum class Loss { none, huber, softL1, cauchy };

struct FitSettings {
    // The run: chamber, flow, total time, transmigration, and in `rates` the start of the first local
    // fit and the values of the constants that are not free.
    Conditions run;
    std::vector<RateConstant> free;
    std::array<Bounds, rateConstantCount> bounds{};
    // Exchanges per time step; none: "auto", settled at the start by the library's rule
    // (settleCouplingSteps) on the model values at the measurements, and kept for the whole fit so
    // that the objective stays smooth.
    std::optional<int> couplingSteps;
    double couplingTolerance = 1e-3; // of that choice
    int maxCouplingSteps = 64;
    Loss loss = Loss::none;
    double lossScale = 1.0;   // in units of the sd
    int starts = 20;          // the first from `rates`, the others spread over the bounds
    unsigned threads = 0;     // 0: one per core
    std::uint64_t seed = 1;   // of the spread of the starts
    bool profiles = true;     // profile-likelihood intervals (else only the covariance)
    bool checkWithIda = false; // refit from the estimate with IDA and compare
};

// One point of a profile: the free constant held at `value`, the others fitted again.
struct ProfilePoint {
    double value = 0.0;
    double cost = 0.0; // weighted residual sum of squares (robust cost with a loss)
};

struct ParameterResult {
    RateConstant constant = RateConstant::fr;
    double estimate = 0.0;
    std::optional<double> stdError;              // from the covariance; none when it cannot be had
    std::optional<double> waldLower, waldUpper;  // estimate * exp(-+1.96 se(log)) from the covariance
    // The 95 % profile interval: where the profile rises 3.84 (times the reduced chi-square under
    // equal weights) above the best fit. An open side (none) is one where it never does, within the
    // bounds or a factor of 1e4 from the estimate.
    std::optional<double> profileLower, profileUpper;
    bool identifiable = false;
    std::string note; // why not identifiable, in words
    std::vector<ProfilePoint> profile; // in ascending order of value
};

struct CorrelatedPair {
    RateConstant first = RateConstant::fr;
    RateConstant second = RateConstant::fr;
    double correlation = 0.0; // of the log constants
};

// The IDA check: a local refit from the exact-step estimate with IDA.
struct IdaCheck {
    std::vector<double> estimates; // per free constant
    double largestRelativeDifference = 0.0;
};

struct FitResult {
    std::vector<ParameterResult> parameters; // in the order of FitSettings::free
    double cost = 0.0;        // sum of rho(r^2) over the weighted residuals r; the weighted RSS without a loss
    double weightedRss = 0.0; // sum of r^2
    int dof = 0;              // measurements - free constants
    double reducedChiSquare = 0.0;
    double varianceScale = 1.0; // applied to covariance and profile threshold: reduced chi-square under equal weights
    bool converged = false;   // the best start ended by a convergence test of the solver
    int starts = 0;
    int startsAtBest = 0;     // starts that ended within 1e-6 (relative) of the best cost
    int failedStarts = 0;     // starts whose forward runs failed from the outset
    bool covarianceRankDeficient = false;
    // Correlations of the log constants from the covariance, row by row in the order of the free
    // constants; NaN where the covariance cannot give one.
    std::vector<double> correlation;
    std::vector<CorrelatedPair> correlated; // |correlation| above 0.95
    std::vector<double> fitted;    // model density at each measurement
    std::vector<double> residuals; // (fitted - measured) / sd
    int couplingSteps = 1;
    bool couplingChosen = false; // settled at the start ("auto"), else as the run fixed it
    // How much the model values at the best fit change (relative) when the coupling steps are
    // doubled: how far the constants belong to the exchange once per coupling step rather than to a
    // continuous exchange.
    double couplingChange = 0.0;
    std::vector<std::string> flags; // what is wrong with the model values at the best fit
    std::optional<IdaCheck> idaCheck;
    std::size_t forwardRuns = 0;
    Weighting weighting = Weighting::equal;
};

// Fits the free constants to the measurements. Throws FitError when the fit cannot be set up.
FitResult fitMeasurements(const FitSettings& settings, const MeasurementSet& data);

// The coupling steps chosen for a fit when the run leaves them open (see FitSettings).
CouplingChoice chooseCouplingSteps(const Conditions& run, const MeasurementSet& data, double tolerance = 1e-3,
                                   int largest = 64);

// Keeps the solver library's own log lines (it logs rank-deficient covariances as warnings) off the
// standard error; the fit reports in its own words.
void quietSolverLog();

} // namespace flowchamber::fit
