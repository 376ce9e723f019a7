#include "profiles.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "collapse.hpp"
#include "fit_text.hpp"

namespace flowchamber::fit {

namespace {

constexpr double z95 = 1.959963984540054;        // two-sided 95 % of the normal distribution
constexpr double chiSquare95 = 3.841458820694124; // 95 % of chi-square with one degree of freedom
// The secant steps that refine a profile's crossing, those that may follow where the crossing is
// still off (enough to halve a bracket from near 0 to 1e4 times a start down to a factor of e, and
// then close in), and how far off its sqrt(rise) may be once the first are taken (a rise within 2 % of the
// threshold, 3.84 +- 0.08).
constexpr int secantSteps = 4;
constexpr int slowSecantSteps = 24;
constexpr double acceptedAfterSecant = 0.01;
// A profile point this far below the best fit's cost (in -2 log L: far above the solvers'
// tolerances and far below the 3.84 of an interval) is a better fit the starts missed. Under equal
// Gaussian weights the cost has no scale of its own (noise-free densities fit to round-off), and
// the check is left out; so it is where the solver did not converge, which the status says already.
constexpr double betterFitBy = 0.01;
// How far a profile walks out before it calls a side open: a factor of 1e4 either way.
const double profileReach = std::log(1e4);

// One side of the profile of free constant `j`: from the best fit outward (direction -1 or +1) until
// the cost rises by `threshold`, then the crossing refined by secant steps on sqrt(rise), which is
// close to linear in the log constant.
//
// Where the covariance gives the constant a standard error, the first step goes straight to where
// the covariance puts the crossing (1.96 standard errors out), and the other constants start where
// the covariance's regression on the held one puts them (`path`: the change of each log constant
// per unit of the held one). Near a quadratic minimum sqrt(rise) is then linear from the estimate to
// that step, so a step short of the crossing is followed by one a tenth beyond where that line puts
// it, and one or two secant steps find the crossing: measured on the README's fit, 22 profile fits
// of 60 solver iterations instead of 34 of 95. A first step whose model fails gives way to the
// cautious walk from the estimate (`logStep`, doubled while the rise stays small).
struct ProfileStart {
    std::optional<double> firstStep; // log constant
    std::vector<double> path;        // empty: the others start at the estimate
    // A constant collapsed toward 0 (collapse.hpp): its start (log), from which its profile's reach
    // above is measured, since a factor of 1e4 above an estimate near 0 is still 0 to the model.
    std::optional<double> collapsedFrom;
    // The estimate with each other constant that collapsed toward 0 there put back at its start
    // (empty: none collapsed). A refit from the estimate leaves those at 0 whatever the held one
    // does, and the profile would be the one with them fixed at 0: every point is fitted from this
    // start too, and the lower kept.
    std::vector<double> restoredOthers;
};

struct ProfileSide {
    std::vector<ProfilePoint> points;
    std::optional<double> crossing; // log constant
    std::string openBecause;
};

ProfileSide profileSide(const Objective& objective, ForwardModel::Workspace& workspace, const LocalFit& best, int j,
                        int direction, double threshold, double logStep, const ProfileStart& first) {
    ProfileSide side;
    const double centre = best.logs[static_cast<std::size_t>(j)];
    const Bounds& b = objective.parameters[static_cast<std::size_t>(j)].bounds;
    const double bound = direction < 0 ? (b.lower > 0.0 ? std::log(b.lower) : -INFINITY)
                                       : (std::isfinite(b.upper) ? std::log(b.upper) : INFINITY);
    const double above = first.collapsedFrom.value_or(centre);
    const double reach = direction < 0 ? std::max(bound, centre - profileReach) : std::min(bound, above + profileReach);
    // The profile at `value` is the lowest cost the other constants reach there, so it can never lie
    // above the cost of the estimate's other constants with this one moved alone. A fit from the path
    // of the earlier points can end above it: a constant that collapsed toward 0 on the way stays
    // there (it no longer moves the model, see collapse.hpp), and the profile would only look as if
    // it rose. Such a point is fitted again from the estimate's other constants and the lower kept.
    auto fitFrom = [&](double value, const std::vector<double>& from) {
        std::vector<double> start = from;
        start[static_cast<std::size_t>(j)] = value;
        return localFit(objective, workspace, start, j);
    };
    auto checkedFit = [&](double value, const std::vector<double>& from) {
        LocalFit fit = fitFrom(value, from);
        if (from == best.logs) return fit;
        std::vector<double> estimate = best.logs;
        estimate[static_cast<std::size_t>(j)] = value;
        bool collapsed = false;
        for (std::size_t i = 0; i < estimate.size() && fit.usable; ++i)
            collapsed = collapsed || (static_cast<int>(i) != j &&
                                      collapsedBelow(fit.logs[i], best.logs[i], objective.parameters[i].bounds));
        // Only a point that rises to about the threshold can close the profile or bound its
        // crossing: only there is the cost of the estimate's constants worth a run.
        if (fit.usable && !collapsed && fit.cost - best.cost < 0.9 * threshold) return fit;
        if (fit.usable && !collapsed) {
            const std::optional<double> alone = LogProblem(objective, workspace, estimate, j, 1e-6).cost();
            if (!alone || fit.cost <= *alone * (1.0 + 1e-12)) return fit;
        }
        LocalFit again = fitFrom(value, best.logs);
        return again.usable && (!fit.usable || again.cost < fit.cost) ? again : fit;
    };
    auto fitAt = [&](double value, const std::vector<double>& from) {
        LocalFit fit = checkedFit(value, from);
        if (first.restoredOthers.empty()) return fit;
        LocalFit back = fitFrom(value, first.restoredOthers);
        return back.usable && (!fit.usable || back.cost < fit.cost) ? back : fit;
    };
    // The other constants follow the held one along a smooth path: each fit starts where the line
    // through the last two fits predicts them, which saves the solver iterations.
    // Within the bounds, where the solver must start.
    auto withinBounds = [&](std::vector<double> start) {
        for (std::size_t i = 0; i < start.size(); ++i) {
            const Bounds& range = objective.parameters[i].bounds;
            const double lowest = range.lower > 0.0 ? std::log(range.lower) : -INFINITY;
            const double highest = std::isfinite(range.upper) ? std::log(range.upper) : INFINITY;
            start[i] = std::clamp(start[i], lowest, highest);
        }
        return start;
    };
    auto predicted = [&](const std::vector<double>& from, double fromValue, const std::vector<double>& before,
                         double beforeValue, double value) {
        std::vector<double> start = from;
        if (fromValue == beforeValue) {
            // From the estimate: along the covariance's path, where there is one.
            if (first.path.empty() || fromValue != centre) return start;
            for (std::size_t i = 0; i < start.size(); ++i) start[i] = from[i] + first.path[i] * (value - fromValue);
            return withinBounds(start);
        }
        const double t = (value - fromValue) / (fromValue - beforeValue);
        for (std::size_t i = 0; i < start.size(); ++i) start[i] = from[i] + t * (from[i] - before[i]);
        return withinBounds(start);
    };
    bool cautious = !first.firstStep.has_value();
    double step = cautious ? logStep : *first.firstStep;
    double previousValue = centre;
    double previousRise = 0.0;
    std::vector<double> previousLogs = best.logs;
    double beforeValue = centre;
    std::vector<double> beforeLogs = best.logs;
    for (int k = 0; k < 60; ++k) {
        double value = previousValue + direction * step;
        const bool last = direction < 0 ? value <= reach : value >= reach;
        if (last) value = reach;
        LocalFit fit = fitAt(value, predicted(previousLogs, previousValue, beforeLogs, beforeValue, value));
        // A prediction beyond the model's stable range gives way to the last fit's constants.
        if (!fit.usable && (previousValue != beforeValue || !first.path.empty())) fit = fitAt(value, previousLogs);
        if (!fit.usable && !cautious) {
            // The long first step left the model's stable range: walk out from the estimate instead.
            cautious = true;
            step = logStep;
            continue;
        }
        if (!fit.usable) {
            side.openBecause = "the model fails at " + shortNumber(std::exp(value));
            return side;
        }
        side.points.push_back(ProfilePoint{std::exp(value), fit.cost});
        const double rise = fit.cost - best.cost;
        if (rise >= threshold) {
            // Bracketed between previousValue and value: secant steps on sqrt(rise).
            double lo = previousValue, loRoot = std::sqrt(std::max(previousRise, 0.0));
            double hi = value, hiRoot = std::sqrt(rise);
            std::vector<double> loLogs = previousLogs, hiLogs = fit.logs;
            const double target = std::sqrt(threshold);
            double crossing = hi;
            double lastRoot = hiRoot;
            int keptSide = 0; // -1: the last step moved lo, +1: hi
            for (int refine = 0; refine < secantSteps + slowSecantSteps; ++refine) {
                // Four secant steps find the crossing of a profile near its quadratic form. Where
                // sqrt(rise) bends sharply (a constant that the held one drives to 0 makes it climb
                // steeply beyond the crossing) the secant creeps toward it from one side; the end
                // kept twice in a row then counts half (the Illinois rule), and a crossing whose
                // rise is still off the threshold after those steps is not accepted.
                if (refine == secantSteps && std::abs(lastRoot - target) < acceptedAfterSecant * target) break;
                // A bracket still wider than a factor of e after those steps (a collapsed constant's
                // profile, flat over decades and then steep) is halved on the log scale first.
                crossing = refine >= secantSteps && std::abs(hi - lo) > 1.0
                               ? 0.5 * (lo + hi)
                               : lo + (target - loRoot) * (hi - lo) / (hiRoot - loRoot);
                if (!std::isfinite(crossing)) break;
                // Started between the bracket's fits, in proportion.
                LocalFit at = fitAt(crossing, predicted(loLogs, lo, hiLogs, hi, crossing));
                if (!at.usable) at = fitAt(crossing, loLogs);
                if (!at.usable) break;
                side.points.push_back(ProfilePoint{std::exp(crossing), at.cost});
                const double root = std::sqrt(std::max(at.cost - best.cost, 0.0));
                lastRoot = root;
                if (std::abs(root - target) < 1e-4 * target) break;
                const bool illinois = refine >= secantSteps - 1;
                if (root < target) {
                    lo = crossing;
                    loRoot = root;
                    loLogs = at.logs;
                    if (illinois && keptSide == -1) hiRoot = target + 0.5 * (hiRoot - target);
                    keptSide = -1;
                } else {
                    hi = crossing;
                    hiRoot = root;
                    hiLogs = at.logs;
                    if (illinois && keptSide == 1) loRoot = target - 0.5 * (target - loRoot);
                    keptSide = 1;
                }
            }
            // A crossing whose rise is off the threshold gives way to the bracket's outer end,
            // where the profile is known to have risen: the interval is then a little too wide,
            // never too narrow.
            if (!(std::abs(lastRoot - target) < acceptedAfterSecant * target)) crossing = hi;
            side.crossing = crossing;
            return side;
        }
        if (last) {
            side.openBecause = std::isfinite(bound) && reach == bound ? "the profile stays low up to the bound " +
                                                                           shortNumber(std::exp(bound))
                                                                     : "the profile stays low up to " +
                                                                           shortNumber(std::exp(reach)) +
                                                                           (direction > 0 && first.collapsedFrom ? " (a factor of 1e4 above its start)"
                                                                                                             : " (a factor of 1e4 from the estimate)");
            return side;
        }
        if (!cautious) {
            // Short of the crossing after the covariance's step: sqrt(rise), linear from the
            // estimate, puts it farther out; a tenth beyond it brackets it closely.
            cautious = true;
            const double factor = std::min(4.0, 1.1 * std::sqrt(threshold / std::max(rise, 1e-300 * threshold)));
            step = std::abs(value - centre) * (factor - 1.0);
        } else if (rise < 0.25 * threshold) {
            // Take longer steps while the profile is still far below the threshold.
            step *= 2.0;
        }
        beforeValue = previousValue;
        beforeLogs = previousLogs;
        previousValue = value;
        previousRise = rise;
        previousLogs = fit.logs;
    }
    side.openBecause = "the profile did not reach the threshold";
    return side;
}

// A constant with an open profile keeps no standard error when the Jacobian is rank-deficient: the
// pseudo-inverse leaves the covariance of the constants that the data pin down only.
void dropStandardError(ParameterResult& out) {
    out.stdError.reset();
    out.waldLower.reset();
    out.waldUpper.reset();
}

} // namespace

void profileIntervals(const FitSettings& settings, const Objective& objective, const LocalFit& best,
                      const std::vector<double>& covariance, FitResult& result) {
    const std::size_t p = objective.parameters.size();
    const double threshold = chiSquare95 * result.varianceScale;
    std::vector<ProfileSide> sides(2 * p);
    inParallel(2 * p, settings.threads, objective.model, Engine::exact, [&](std::size_t task, ForwardModel::Workspace& ws) {
        const int j = static_cast<int>(task / 2);
        const double variance = covariance[static_cast<std::size_t>(j) * p + static_cast<std::size_t>(j)];
        const double se = std::isfinite(variance) && variance > 0.0 ? std::sqrt(variance) : 0.1;
        const double step = std::clamp(0.5 * se, 1e-4, 0.5);
        ProfileStart first;
        if (std::isfinite(variance) && variance > 0.0) {
            first.firstStep = std::clamp(z95 * se, 1e-4, 1.0);
            for (std::size_t i = 0; i < p; ++i) {
                const double c = covariance[i * p + static_cast<std::size_t>(j)] / variance;
                first.path.push_back(std::isfinite(c) ? c : 0.0);
            }
            first.path[static_cast<std::size_t>(j)] = 0.0;
        }
        std::vector<double> restored = best.logs;
        for (std::size_t i = 0; i < p; ++i) {
            const FitParameter& parameter = objective.parameters[i];
            if (parameter.dispersion) continue;
            const double start = std::log(objective.fixed[static_cast<std::size_t>(parameter.constant)]);
            if (!collapsedBelow(best.logs[i], start, parameter.bounds)) continue;
            if (i == static_cast<std::size_t>(j)) first.collapsedFrom = start;
            else restored[i] = start;
        }
        if (restored != best.logs) first.restoredOthers = restored;
        sides[task] = profileSide(objective, ws, best, j, task % 2 == 0 ? -1 : 1, threshold, step, first);
    });
    for (std::size_t k = 0; k < p; ++k) {
        ParameterResult& out = result.parameters[k];
        const ProfileSide& lower = sides[2 * k];
        const ProfileSide& upper = sides[2 * k + 1];
        out.profile = lower.points;
        out.profile.push_back(ProfilePoint{out.estimate, best.cost});
        out.profile.insert(out.profile.end(), upper.points.begin(), upper.points.end());
        std::sort(out.profile.begin(), out.profile.end(),
                  [](const ProfilePoint& a, const ProfilePoint& b) { return a.value < b.value; });
        if (lower.crossing) out.profileLower = std::exp(*lower.crossing);
        if (upper.crossing) out.profileUpper = std::exp(*upper.crossing);
        if (result.covarianceRankDeficient && !(out.profileLower && out.profileUpper)) dropStandardError(out);
        out.identifiable = out.profileLower && out.profileUpper && out.stdError;
        // The profile is the lowest cost with the constant held; a point below the best fit's cost
        // says the fit did not find the best the data allow, and no interval is measured from it.
        const auto lowest = std::min_element(out.profile.begin(), out.profile.end(),
                                             [](const ProfilePoint& a, const ProfilePoint& b) { return a.cost < b.cost; });
        if (lowest != out.profile.end() && result.varianceScale == 1.0 && result.converged &&
            lowest->cost < best.cost - std::max(betterFitBy, 1e-9 * std::abs(best.cost))) {
            out.identifiable = false;
            const std::string name = parameterName(out, objective.data);
            out.note = "its profile found a better fit than the estimate";
            result.warnings.push_back(
                "the profile of " + name + " found a better fit than the estimate: at " + shortNumber(lowest->value) +
                " the cost (-2 log L) is " + shortNumber(best.cost - lowest->cost) +
                " lower, so the estimates are not the best fit the data allow and the intervals are measured from "
                "the wrong point; give more starts (starts in [fit]), or bound the constants");
        } else if (!lower.crossing && !upper.crossing) {
            out.note = "flat profile: the data do not pin it down (" + lower.openBecause + "; " + upper.openBecause + ")";
        } else if (!lower.crossing) {
            out.note = "open below: " + lower.openBecause;
        } else if (!upper.crossing) {
            out.note = "open above: " + upper.openBecause;
        } else if (!out.stdError) {
            out.note = "the Jacobian is rank-deficient";
        }
    }
}

void covarianceOnlyIntervals(const Objective& objective, FitResult& result) {
    for (std::size_t k = 0; k < result.parameters.size(); ++k) {
        ParameterResult& out = result.parameters[k];
        if (result.covarianceRankDeficient) dropStandardError(out);
        out.identifiable = out.stdError.has_value();
        if (!out.identifiable) {
            out.note = "the Jacobian is rank-deficient";
            continue;
        }
        const Bounds& b = objective.parameters[k].bounds;
        const double reachFactor = std::exp(profileReach);
        const double lowest = std::max(b.lower, out.estimate / reachFactor);
        const double highest = std::min(b.upper, out.estimate * reachFactor);
        if (*out.waldLower > lowest && *out.waldUpper < highest) continue;
        out.identifiable = false;
        out.note = "the covariance's 95 % interval [" + shortNumber(*out.waldLower) + ", " + shortNumber(*out.waldUpper) +
                   "] reaches " + (*out.waldLower <= lowest ? "below " + shortNumber(lowest) : "above " + shortNumber(highest)) +
                   ": the data do not pin it down within the bounds";
    }
}

} // namespace flowchamber::fit
