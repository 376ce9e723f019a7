/*
 * Tests whether a fit made on a fixed grid or with fixed exchanges would give noticeably different
 * constants on a refined model. It settles an automatic refinement at the estimate, refits from
 * there with the same objective on the refined model, and measures each rate constant's shift
 * against its interval's half-width. The intervals must already be in the result. The answer is
 * one warning sentence, or nothing when no shift is large enough or the comparison cannot be made.
 */
#include "grid_error.hpp"

#include <cmath>
#include <span>
#include <vector>

#include "fit_refinement.hpp"
#include "fit_text.hpp"

namespace flowchamber::fit {

namespace {

// A shift of a fifth of the half-width moves the 95 % interval's coverage to about 94 %; beyond it
// the interval is not what it says.
constexpr double largestShareOfHalfWidth = 0.2;
// The refit needs the size of the shift, not its last digits.
constexpr int refitIterations = 10;

} // namespace

std::optional<std::string> fixedRefinementError(const FitSettings& settings, const Objective& objective,
                                                const LocalFit& best, const Refinement& refinement,
                                                FitResult& result) {
    if (refinement.automaticGrid && refinement.automaticCoupling) return std::nullopt;
    Refinement automatic = refinement;
    // Both parts are freed even if only one was fixed, so the comparison is with a fully refined
    // model.
    automatic.automaticGrid = automatic.automaticCoupling = true;
    const std::vector<RateValues> rates = objective.ratesAt(best.logs.data());
    const FitRefinement choice = settleAt(automatic, settings.run, objective.data, std::span<const RateValues>(rates),
                                          settings.threads);
    // With equal combinations the refined model would be the fitted one and the refit could show
    // no shift.
    if (!choice.ok() || choice.combinations() == objective.model.combinations()) return std::nullopt;
    const ForwardModel refined(settings.run, objective.data, choice.combinations());
    // Only the model differs from the fit's objective, so a shift comes from the refinement and
    // not from other data, loss or fixed constants.
    const Objective onRefined{refined,        objective.data, objective.fixed,    objective.parameters,
                              objective.likelihood, objective.loss, objective.lossScale, objective.maxIterations,
                              objective.differencedDerivatives};
    ForwardModel::Workspace workspace = refined.workspace(Engine::exact);
    const LocalFit moved = localFit(onRefined, workspace, best.logs, std::nullopt, 1e-6, settings.threads,
                                    LocalStop{1e-8, refitIterations});
    // Added before the refit is judged, so the runs of an unusable one are counted as well.
    result.forwardRuns += refined.forwardRuns();
    result.tangentRuns += refined.tangentRuns();
    if (!moved.usable) return std::nullopt;
    std::string shifts;
    for (std::size_t k = 0; k < result.parameters.size(); ++k) {
        const ParameterResult& p = result.parameters[k];
        if (p.dispersion) continue;
        // Each end falls back on its own: a profile end is used where there is one, otherwise the
        // Wald end. A parameter still lacking an end, or with an interval of no width, is passed
        // over.
        const std::optional<double> lower = p.profileLower ? p.profileLower : p.waldLower;
        const std::optional<double> upper = p.profileUpper ? p.profileUpper : p.waldUpper;
        if (!lower || !upper || !(*upper > *lower)) continue;
        const double halfWidth = 0.5 * (*upper - *lower);
        // The refit works on natural logarithms while estimate and interval are on the plain
        // scale. The index k must mean the same parameter in both lists.
        const double value = std::exp(moved.logs[k]);
        const double share = std::abs(value - p.estimate) / halfWidth;
        // An interval from 80 to 120 has half-width 20, so an estimate of 100 that moves to 105
        // has a share of 0.25 and is named, while a move to 103 gives 0.15 and is not. Written as
        // a negation, the test also skips a NaN share.
        if (!(share > largestShareOfHalfWidth)) continue;
        shifts += (shifts.empty() ? "" : ", ") + parameterName(p, objective.data) + " to " + shortNumber(value) + " (" +
                  shortNumber(share) + " times its interval's half-width)";
    }
    if (shifts.empty()) return std::nullopt;
    const auto exchanges = [](int k) { return std::to_string(k) + (k == 1 ? " exchange" : " exchanges") + " per time step"; };
    // Both flags cannot be set here because of the return at the top, so an automatic grid means
    // that the exchanges were the fixed part.
    const std::string fixedParts = refinement.automaticGrid      ? "the fixed exchanges"
                                   : refinement.automaticCoupling ? "the fixed grid"
                                                                  : "the fixed grid and exchanges";
    return "the intervals leave out the model's own error on " + fixedParts + " (" +
           std::to_string(objective.model.combinations().front().finest.gridPoints) + " grid points, " +
           exchanges(fewestExchanges(objective.model.combinations())) + "): refined at the estimate (" +
           std::to_string(choice.finestGrid()) + " grid points, " + exchanges(choice.mostExchanges()) +
           ") the model moves " +
           shifts + "; fit with grid_points and coupling_steps \"auto\" in [run] for the constants of the cells "
           "rather than of this grid";
}

} // namespace flowchamber::fit
