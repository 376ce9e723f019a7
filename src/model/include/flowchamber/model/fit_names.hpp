#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <flowchamber/model/name_table.hpp>

// The names of a fit's choices and of its verdict, as [fit] takes them and the fit's files and the
// Python module write them: plain names of the fitting layer's enums, one table each.

namespace flowchamber::fit {

// Robust losses soften the pull of outliers: residuals (in units of their sd) beyond the scale
// count less than their square. Gaussian likelihood only.
enum class Loss { none, huber, softL1, cauchy };
// As [fit] loss names them, in the order a refusal offers them.
inline constexpr std::array<Named<Loss>, 4> lossNames = {
    {{Loss::none, "none"}, {Loss::huber, "huber"}, {Loss::softL1, "soft_l1"}, {Loss::cauchy, "cauchy"}}};
constexpr std::string_view lossToString(Loss loss) { return nameIn(lossNames, loss); }
constexpr std::optional<Loss> stringToLoss(std::string_view name) { return valueIn(lossNames, name); }

// How the measurements scatter about the model. Counts are compared with the expected count, the
// model's density times the field's area.
//   gaussian:          each value with its sd (or counting error, or one sd for all estimated from
//                      the residuals), least squares
//   poisson:           counts, maximum likelihood (deviance residuals)
//   negativeBinomial:  counts whose variance is mu + dispersion * mu^2, the dispersion fitted too
// auto: poisson for counts without an sd column, gaussian otherwise.
enum class Likelihood { automatic, gaussian, poisson, negativeBinomial };
// As [fit] likelihood, the fit's files and the Python module name them.
inline constexpr std::array<Named<Likelihood>, 4> likelihoodNames = {{{Likelihood::automatic, "auto"},
                                                                      {Likelihood::gaussian, "gaussian"},
                                                                      {Likelihood::poisson, "poisson"},
                                                                      {Likelihood::negativeBinomial, "negative_binomial"}}};
constexpr std::string_view likelihoodToString(Likelihood likelihood) { return nameIn(likelihoodNames, likelihood); }
constexpr std::optional<Likelihood> stringToLikelihood(std::string_view name) { return valueIn(likelihoodNames, name); }

// Whether a fit can be trusted, worst first in the order of the checks:
//   ok               converged, the model values at the estimate sound, the exchanges settled
//                    there, and at least one rate constant pinned down by the measurements
//   notConverged     the best start ended without the solver's convergence test being met
//   unsettled        "auto" exchanges per time step do not settle at the estimate within tolerance
//   flagged          negative, non-finite or unstable (a stability number above 1) model values at
//                    the estimate, or a likelihood that cannot be evaluated there
//   notIdentifiable  no free rate constant is identifiable (ParameterResult::identifiable): the
//                    measurements carry no information on any of them, and the estimates are only
//                    where the solver stopped
// In the order of the checks: flagged, notIdentifiable, unsettled, notConverged.
enum class FitStatus { ok, notConverged, unsettled, flagged, notIdentifiable };
// As the fit's files carry them in "status", and the programs' messages quote them.
inline constexpr std::array<Named<FitStatus>, 5> fitStatusNames = {{{FitStatus::ok, "ok"},
                                                                     {FitStatus::notConverged, "not_converged"},
                                                                     {FitStatus::unsettled, "unsettled"},
                                                                     {FitStatus::flagged, "flagged"},
                                                                     {FitStatus::notIdentifiable, "not_identifiable"}}};
constexpr std::string_view fitStatusToString(FitStatus status) { return nameIn(fitStatusNames, status); }
constexpr std::optional<FitStatus> stringToFitStatus(std::string_view name) { return valueIn(fitStatusNames, name); }

} // namespace flowchamber::fit
