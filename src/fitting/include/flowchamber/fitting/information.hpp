#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include <flowchamber/fitting/design_progress.hpp>
#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/forward_model.hpp>
#include <flowchamber/fitting/measurements.hpp>

namespace flowchamber::fit {

// The information about the constants that measurements carry, on the scale the fit works on: the
// logarithms of the constants. The fit reports the observed information of the data it was given
// (its covariance); an experiment's design is judged by the expected information of the counts it
// would give, before any is made. Both are turned into standard errors, intervals and correlations
// here.

// How a measurement scatters about the model, for its expected information.
//   poisson:          a count of mean mu = density * area, variance mu
//   negativeBinomial: variance mu + dispersion mu^2 (the dispersion's own information is
//                     orthogonal to the constants', so it does not enter theirs)
//   gaussian:         a density with a stated sd (cells/cm^2)
struct Scatter {
    Likelihood likelihood = Likelihood::poisson;
    double dispersion = 0.0;
    double sd = 0.0; // gaussian only; a measurement's own sd when it states one
};

// The expected information of one measurement about the log constants is w g g^T, with g the
// model density's derivatives with respect to the log constants; this is w for a model density
// (cells/cm^2) on a field of `areaCm2`, or with the Gaussian's `sd`. Zero where the model holds no
// cells (its derivatives vanish there too).
double informationWeight(const Scatter& scatter, double density, double areaCm2, double sd);

// What an information matrix of the log constants predicts for estimates at `values`.
struct Precision {
    // Per parameter; none where the information cannot pin the parameter down.
    std::vector<std::optional<double>> logStdError;
    std::vector<std::optional<double>> stdError, waldLower, waldUpper; // 95 %, estimate * exp(-+1.96 se(log))
    // Of the log constants, row by row; NaN where a parameter is not pinned down.
    std::vector<double> correlation;
    int rank = 0;
    // Where the information is singular: the combinations of log constants that it leaves free, one
    // unit vector each (coefficients per parameter).
    std::vector<std::vector<double>> freeCombinations;
    // The combination of log constants (a unit vector) that the information pins down worst of
    // those it pins down at all, and its standard error; none when it pins down nothing.
    std::vector<double> weakestCombination;
    std::optional<double> weakestStdError;
};
Precision precisionOf(const Eigen::MatrixXd& information, std::span<const double> values);

// The Wald interval of an estimate whose log has this variance; none unless it is finite and
// positive. The fit's covariance and a design's information both give their intervals so.
struct WaldInterval {
    double stdError = 0.0, lower = 0.0, upper = 0.0;
};
std::optional<WaldInterval> waldInterval(double estimate, double logVariance);

// A free combination in words: "theta_ra_per_m + 0.98 theta_ar_per_s" for the coefficients of the
// named log constants (those below 0.05 of the largest left out).
std::string combinationText(std::span<const double> coefficients, std::span<const std::string> names);

// One parameter of a design's information: a free constant, shared or of one flow condition.
struct InformationParameter {
    RateConstant constant = RateConstant::fr;
    std::optional<std::size_t> condition;
};

// The expected information of each measurement of `data` about the parameters, at the constants of
// each flow condition (ratesPerCondition[c]), on the model refined as the fit's settings ask (its
// grid and exchanges settled at those constants for each condition, as a fit whose estimate lies
// there computes it): the derivatives are the tangents of the runs. A measurement
// is read by its time, position, state, field area (counts) and sd (gaussian); its value is not
// used. Throws FitError when a run fails.
std::vector<Eigen::MatrixXd> measurementInformation(const FitSettings& settings, const MeasurementSet& data,
                                                    std::span<const RateValues> ratesPerCondition,
                                                    std::span<const InformationParameter> parameters,
                                                    const Scatter& scatter);

// The expected information of one measurement, with the model density v and its log-constant
// derivatives g, under the scatter: what measurementInformation sums, kept apart to be tested
// against the curvature of the log likelihood itself.
Eigen::MatrixXd informationOf(const Scatter& scatter, double density, const Eigen::VectorXd& derivatives,
                              double areaCm2, double sd);

// The choice of a design among candidates by an exchange algorithm.
//
// A design takes `size` candidates, each as often as it likes (repeats: replicate fields, or the
// same flow condition run again). Its information in scenario s (one assumed set of constants) is
// fixed[s] (what has been measured already) plus the sum of its candidates' information there. The
// criterion's loss (lower is better) is, on the information M of the log constants:
//   D       -log det M / p   (the volume of the joint confidence region, per parameter)
//   A       trace M^-1       (the sum of the variances of the log constants)
//   target  max over the targeted parameters of var(log) / target^2 (at most 1: every target met)
// and a robust design takes its worst (or mean) over the scenarios.
enum class CriterionKind { D, A, target };
struct Criterion {
    CriterionKind kind = CriterionKind::D;
    std::vector<std::pair<std::size_t, double>> targets; // parameter index, relative standard error
};
enum class OverScenarios { worst, mean };

struct ExchangeProblem {
    std::vector<Eigen::MatrixXd> fixed;                   // per scenario
    std::vector<std::vector<Eigen::MatrixXd>> candidates; // per scenario, per candidate
    Criterion criterion;
    OverScenarios over = OverScenarios::worst;
    // Constants fitted per flow condition: a parameter of one condition (parameterCondition[j])
    // is fitted only when that condition is measured, already (measuredConditions) or by a
    // candidate the design takes (candidateCondition); the criterion judges the parameters fitted.
    // Empty: every parameter is shared and always fitted.
    std::vector<std::optional<std::size_t>> parameterCondition;
    std::vector<std::size_t> candidateCondition;
    std::vector<bool> measuredConditions;
};

// The parameters a design fits, in order: all of them but those of flow conditions it measures not at all.
std::vector<std::size_t> fittedParameters(const ExchangeProblem& problem, std::span<const int> counts);

// The loss of a design given as how often each candidate is taken. A singular information is
// ranked by its regularised loss (a ridge of 1e-9 of the candidates' mean information), so that
// the search moves toward designs that pin more down; designLoss reports it as it is (infinite).
double designLoss(const ExchangeProblem& problem, std::span<const int> counts);

struct ExchangeResult {
    std::vector<int> counts; // per candidate
    double loss = 0.0;       // as designLoss gives it
    int exchanges = 0;       // swaps made over all starts
};

// The best design of `size` candidates found: a greedy build, and `starts - 1` more from a field
// at each of p random candidates, each improved by swapping fields of one taken candidate for
// another while the loss falls (Fedorov's exchange), in steps of a sixty-fourth of the design and
// then finer down to single fields. The observer, when given, hears each start as it ends.
ExchangeResult exchangeDesign(const ExchangeProblem& problem, int size, int starts = 4, std::uint64_t seed = 1,
                              DesignObserver* observer = nullptr);

// The smallest size at which the best design meets every target (loss at most 1), searched by
// doubling and then halving between the last two sizes, up to `largest`; the design at that size,
// or at `largest` when the targets are not met there (its loss above 1 says so). The observer, when
// given, hears each start of each size searched and each size as it is judged.
ExchangeResult smallestDesignMeetingTargets(const ExchangeProblem& problem, int largest, int starts = 4,
                                            std::uint64_t seed = 1, DesignObserver* observer = nullptr);

} // namespace flowchamber::fit
