#pragma once

#include <vector>

#include <flowchamber/fitting/fit.hpp>

#include "log_problem.hpp"
#include "shared_evaluation.hpp"

namespace flowchamber::fit {

// The profile likelihood of each fitted parameter, and the intervals and identifiability a fit
// reports from it, or, without profiles, from the covariance alone. Both read the estimates, the
// standard errors and Wald intervals that the covariance put in result.parameters, and the
// covariance scale (result.varianceScale).

// Profile likelihood: each parameter held at values away from the estimate, the others fitted again;
// both sides of every parameter in parallel. The intervals, identifiability and the notes. The
// threshold is that of -2 log L: 3.84, times the reduced chi-square under equal Gaussian weights.
// `covariance`: of the log parameters at the best fit, row by row; where it gives a parameter a
// standard error, its profile's first step and the other parameters' starts follow from it.
void profileIntervals(const FitSettings& settings, const Objective& objective, const LocalFit& best,
                      const std::vector<double>& covariance, FitResult& result);

// Without profiles, a constant is identifiable when the covariance gives it a standard error and
// its Wald interval, the profile's quadratic approximation, closes where a profile would have to:
// within the bounds and within the profile's reach of the estimate. An estimate at a bound (all
// counts zero drive the capture to its lower one) has a curvature there, but no maximum of the
// likelihood for it to describe.
void covarianceOnlyIntervals(const Objective& objective, FitResult& result);

} // namespace flowchamber::fit
