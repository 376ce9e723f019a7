#pragma once

#include <cstddef>
#include <span>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/measurements.hpp>

namespace flowchamber::fit {

// How the measurements scatter about the model, as the solver sees it (the residuals whose squares
// it sums) and as the fit reports it at the estimate (the log likelihood, the goodness of fit).

// The negative binomial's dispersion alpha (variance mu + alpha mu^2) is fitted on a log scale
// within these bounds; at the lower one the counts are as good as Poisson.
inline constexpr double smallestDispersion = 1e-6;
inline constexpr double largestDispersion = 1e4;
// An expected count at or below zero has no likelihood; the model's own small negative values
// (flagged at the estimate when they matter) are taken as this.
inline constexpr double leastExpectedCount = 1e-10;

// log P(y) of a negative binomial count of mean mu and dispersion alpha.
double negativeBinomialLogPmf(double y, double mu, double alpha);
double poissonLogPmf(double y, double mu);
// The Poisson deviance of one count: 2 (y log(y/mu) - (y - mu)).
double poissonDeviance(double y, double mu);

// The count a measurement's field is expected to hold at the model's density.
double expectedCount(const Measurement& measurement, double density);

// The residuals the solver sums the squares of: one per measurement, and for the negative
// binomial one more per count that depends on the dispersion alone, so that the squares sum to
// -2 log L.
int residualCount(Likelihood likelihood, std::size_t measurements);

// The residuals from the model densities at the measurements (`values`, in the order of the rows)
// and the dispersion `alpha` (negative binomial only), into `residuals` (residualCount of them):
// Gaussian: (model - measured) / sd, the sum the weighted RSS; Poisson: deviance residuals, the
// sum the deviance (-2 log L up to a constant); negative binomial: deviance residuals at the
// dispersion and the square roots of -2 log P(y) at mu = y, the sum -2 log L exactly. False when a
// measurement's residual is not a finite number.
bool likelihoodResiduals(Likelihood likelihood, const MeasurementSet& data, std::span<const double> values,
                         double alpha, double* residuals);

// The log likelihood of the measurements at the estimate, the reduced chi-square (and the
// deviance per degree of freedom for counts), the scale of the covariance, each measurement's sd
// under the likelihood, AIC and BIC, into `result`. It reads result.likelihood, weightedRss, dof
// and parameterCount (the fitted parameters; the sd estimated under equal weights is added here).
void likelihoodAtEstimate(const MeasurementSet& data, std::span<const double> fitted, double alpha,
                          FitResult& result);

} // namespace flowchamber::fit
