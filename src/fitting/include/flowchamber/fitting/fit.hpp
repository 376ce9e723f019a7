#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <flowchamber/fitting/forward_model.hpp>
#include <flowchamber/fitting/measurements.hpp>
#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/fit_names.hpp>
#include <flowchamber/model/name_table.hpp>
#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber::fit {

// Where a free constant may go. The fit works on log(constant), so the lower bound stays above 0.
struct Bounds {
    double lower = 0.0;
    double upper = std::numeric_limits<double>::infinity();
};

struct FitSettings {
    // The run: chamber, flow, total time, transmigration, and in `rates` the start of the first local
    // fit and the values of the constants that are not free.
    Conditions run;
    std::vector<RateConstant> free;
    std::array<Bounds, rateConstantCount> bounds{};
    // Exchanges per time step; none: "auto", settled with the grid (see Refinement) for each flow
    // condition on the model values at its measurements, at the start and again at the estimate.
    std::optional<int> couplingSteps;
    double couplingTolerance = 1e-3; // of that choice
    int maxCouplingSteps = 64;
    // The grid along the chamber; none: "auto", the model refined toward its continuous answer (grids
    // of 11, 21, 41 ... points extrapolated, see Refinement). The starts are made on the dialogue's
    // model (11 points unless gridPoints is fixed, one exchange unless couplingSteps is); the best is fitted again with the refinement that settles at it, and the estimate, intervals and
    // profiles are those of the refined model.
    std::optional<int> gridPoints;
    double gridTolerance = 1e-3;
    int maxGridPoints = 321;
    Loss loss = Loss::none;
    double lossScale = 1.0;   // in units of the sd
    Likelihood likelihood = Likelihood::automatic;
    // Free constants with one value per flow condition of the measurements (the others shared). With
    // any, the all-shared model is fitted too and compared.
    std::vector<RateConstant> perCondition;
    int starts = 20;          // the first from `rates`, the others spread over the bounds
    int maxIterations = 100;  // of each local fit; a best start that needs more has not converged
    unsigned threads = 0;     // 0: one per core
    std::uint64_t seed = 1;   // of the spread of the starts
    bool profiles = true;     // profile-likelihood intervals (else only the covariance)
    bool checkWithIda = false; // refit from the estimate with IDA and compare
    // The model values' derivatives from runs that carry their tangents (the exact engine's way), or
    // by central differences of the runs as with IDA: the same fit to the differences' accuracy, at
    // some three times the runs; kept to compare the two.
    bool differencedDerivatives = false;
    // The starts descend to a looser tolerance, and only the lowest of those that end in the same
    // minimum is fitted on to the full one; false fits every start fully, at some third more runs,
    // kept to compare the two.
    bool clusterStarts = true;
};

// One point of a profile: the free constant held at `value`, the others fitted again.
struct ProfilePoint {
    double value = 0.0;
    double cost = 0.0; // weighted residual sum of squares (robust cost with a loss)
};

struct ParameterResult {
    RateConstant constant = RateConstant::fr;
    // The flow condition (index into MeasurementSet::conditions) of a constant fitted per condition;
    // none when shared.
    std::optional<std::size_t> condition;
    bool dispersion = false; // the negative binomial's dispersion, not a rate constant
    double estimate = 0.0;
    std::optional<double> stdError;              // from the covariance; none when it cannot be had
    std::optional<double> waldLower, waldUpper;  // estimate * exp(-+1.96 se(log)) from the covariance
    // The 95 % profile interval: where -2 log likelihood (the weighted residual sum of squares under
    // Gaussian weights) rises 3.84 (times the reduced chi-square under equal weights) above the best fit. An open side (none) is one where it never does, within the
    // bounds or a factor of 1e4 from the estimate.
    std::optional<double> profileLower, profileUpper;
    bool identifiable = false;
    std::string note; // why not identifiable, in words
    std::vector<ProfilePoint> profile; // in ascending order of value
};

struct CorrelatedPair {
    std::size_t first = 0, second = 0; // indices into FitResult::parameters
    double correlation = 0.0; // of the log constants
};

// The fit with constants per flow condition against one shared set of constants.
struct ModelComparison {
    double sharedLogLikelihood = 0.0;
    int sharedParameters = 0;
    double likelihoodRatio = 0.0; // 2 (log L per condition - log L shared)
    int extraParameters = 0;      // its degrees of freedom
    double pValue = 1.0;          // of chi-square with extraParameters degrees of freedom
    double deltaAic = 0.0;        // AIC per condition - AIC shared: below 0 favours constants per condition
    FitStatus sharedStatus = FitStatus::ok;
};

// The IDA check: a local refit from the exact-step estimate with IDA.
struct IdaCheck {
    std::vector<double> estimates; // per free constant
    double largestRelativeDifference = 0.0;
};

struct FitResult {
    // In the order of FitSettings::free; a constant per condition once per condition, in the order of
    // the conditions; the dispersion last.
    std::vector<ParameterResult> parameters;
    Likelihood likelihood = Likelihood::gaussian; // as used: never automatic
    Loss loss = Loss::none;
    // The solver's cost: under Gaussian weights the sum of rho(r^2) over the weighted residuals r (the
    // weighted RSS without a loss); under a count likelihood -2 log L up to a constant (the deviance,
    // plus the dispersion's own term for the negative binomial).
    double cost = 0.0;
    double weightedRss = 0.0; // sum of the squared residuals: weighted residuals, or deviance residuals
    int dof = 0;              // measurements - fitted parameters
    // Gaussian: weighted RSS / dof; counts: Pearson chi-square / dof (1 when the likelihood's
    // variance is right).
    double reducedChiSquare = 0.0;
    std::optional<double> deviancePerDof; // count likelihoods
    double logLikelihood = 0.0; // of the measurements (the counts, or the densities) at the estimate
    int parameterCount = 0;     // fitted parameters, with the dispersion and, under equal weights, the sd
    double aic = 0.0, bic = 0.0;
    FitStatus status = FitStatus::ok;
    std::string statusReason; // for a status other than ok: why, and what to do, in one sentence
    std::vector<std::string> warnings; // about the fit's soundness that do not make it unsound
    std::optional<ModelComparison> comparison; // with constants per condition
    double varianceScale = 1.0; // applied to covariance and profile threshold: reduced chi-square under equal weights
    bool converged = false;   // the best start ended by a convergence test of the solver
    int starts = 0;
    // Starts that ended within 1e-6 (relative) of the best cost: a start grouped with others that
    // lead to the same minimum ends where the lowest of them, fitted on, ended.
    int startsAtBest = 0;
    int failedStarts = 0;     // starts whose forward runs failed from the outset
    bool covarianceRankDeficient = false;
    // Correlations of the log constants from the covariance, row by row in the order of the free
    // constants; NaN where the covariance cannot give one.
    std::vector<double> correlation;
    std::vector<CorrelatedPair> correlated; // |correlation| above 0.95
    std::vector<double> fitted;    // model density at each measurement
    // (fitted - measured) / sd under Gaussian weights, the deviance residual (with the sign of fitted -
    // measured) under a count likelihood
    std::vector<double> residuals;
    std::vector<double> fittedSd; // of each measurement under the likelihood at the estimate, cells/cm^2
    int couplingSteps = 1; // the most exchanges behind the fitted values (over the flow conditions)
    bool couplingChosen = false; // settled ("auto"), else as the run fixed it
    int couplingRefits = 0;      // fits redone because the exchanges settled elsewhere at the estimate
    // How much the model values at the best fit change (relative) when the coupling steps are
    // doubled: how far the constants belong to the exchange once per coupling step rather than to a
    // continuous exchange.
    double couplingChange = 0.0;
    int gridPoints = 11;  // the finest grid behind the fitted values (over the flow conditions)
    // Between the last two grid extrapolations at the estimate, relative; NaN for a fixed grid.
    double gridChange = std::numeric_limits<double>::quiet_NaN();
    // Per flow condition, the runs whose combination the fitted values are.
    std::vector<Combination> combinations;
    std::vector<std::string> flags; // what is wrong with the model values at the best fit (status flagged)
    std::optional<IdaCheck> idaCheck;
    std::size_t forwardRuns = 0;
    std::size_t tangentRuns = 0; // of the forward runs, those that carried tangents (one per Jacobian and condition)
    Weighting weighting = Weighting::equal;
};

// Fits the free constants to the measurements. Throws FitError when the fit cannot be set up (the
// likelihood does not suit the measurements, per_condition without several flow conditions, ...).
// An unsound fit is returned with its status.
FitResult fitMeasurements(const FitSettings& settings, const MeasurementSet& data);

// The likelihood a fit of these measurements uses: `asked`, or for automatic the one that suits them.
Likelihood likelihoodFor(Likelihood asked, const MeasurementSet& data);

// The name of a fitted parameter in the JSON and the table: "theta_fr_per_m" when shared,
// "theta_fr_per_m|shear_stress_dyn_per_cm2=2" per condition, "dispersion".
std::string parameterName(const ParameterResult& parameter, const MeasurementSet& data);

// The upper tail of chi-square with `dof` degrees of freedom beyond `value`.
double chiSquareUpperTail(double value, double dof);

// The refinement of the model (grid and exchanges per time step) the settings ask for.
Refinement refinementOf(const FitSettings& settings);

// The refinement (grid and exchanges) that settles at the settings' start values, for each flow
// condition of the measurements on the model values at its measurements: what a fit whose estimate
// lies there uses.
std::vector<RefinementChoice> chooseRefinement(const FitSettings& settings, const MeasurementSet& data);

// The fit keeps the solver library's own log lines off the standard error itself, before its first
// problem; a caller need not. Kept for the callers written when each program had to.
void quietSolverLog();


} // namespace flowchamber::fit
