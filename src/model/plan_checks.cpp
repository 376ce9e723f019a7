#include <flowchamber/model/plan_checks.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <flowchamber/model/time_stepping.hpp>

namespace flowchamber {

double settlingSearchSteps(const Chamber& c) {
    const double a = c.cellRadius;
    const double start = a * 3.0 + c.microvilliLength;
    const double step = a * 0.001;
    const double top = std::max(a * 4.0 + c.microvilliLength, c.halfHeight * 2.0);
    constexpr double never = std::numeric_limits<double>::infinity();
    if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(start) || !std::isfinite(top)) return never;
    if (!(top + step > top)) return never;
    return std::max(0.0, (top - start) / step);
}

std::optional<PlanProblem> checkTimeSteps(const Conditions& conditions, const SweepPlan& plan) {
    const double stepSeconds = outputStepSeconds(conditions, plan.outputStep);
    const bool noTotalTimeHelps = !(stepSeconds > 0.0) || !std::isfinite(stepSeconds);
    // A count that saturated stands for more steps than the counter can hold.
    if (plan.timeStepCount >= std::numeric_limits<std::int32_t>::max())
        return PlanProblem{PlanProblemKind::tooManySteps, stepSeconds, noTotalTimeHelps, 0.0};
    if (plan.swept.timeSwept() && plan.timeStepCount < 10)
        return PlanProblem{PlanProblemKind::tooFewRecordedSteps, stepSeconds, noTotalTimeHelps, 0.0};
    return std::nullopt;
}

std::optional<PlanProblem> checkLandingSearch(const Chamber& chamber) {
    const double steps = settlingSearchSteps(chamber);
    if (steps <= mostSettlingSearchSteps) return std::nullopt;
    return PlanProblem{PlanProblemKind::endlessLandingSearch, 0.0, false, steps};
}

} // namespace flowchamber
