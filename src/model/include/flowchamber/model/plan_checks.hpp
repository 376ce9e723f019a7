#pragma once

#include <optional>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber {

// Why a plan cannot be computed. Each front end words these in its own terms.
enum class PlanProblemKind {
    tooManySteps,        // the step count does not fit the step counter: the loop could never end
    tooFewRecordedSteps, // t swept, but fewer output steps than the ten recorded times need
    endlessLandingSearch // the search for the inlet heights of landing cells cannot end in time
};

struct PlanProblem {
    PlanProblemKind kind{};
    double stepSeconds = 0.0;   // length of one output step, s
    bool noTotalTimeHelps = false; // the step length itself is not a positive finite time
    double landingSearchSteps = 0.0; // for endlessLandingSearch: steps it would take (may be infinite)
};

// Height steps that the search for the inlet height of landing cells takes at most: it climbs
// from the top of the near-wall band, 3a + lm, in steps of a thousandth of the cell radius, until
// it passes both the top plate and the band where the flow profile changes. Infinite when the
// climb would never get there: a step that is not a positive finite length, a start or an end
// that is not finite, or a step too small to change the height in double precision.
double settlingSearchSteps(const Chamber& chamber);
inline constexpr double mostSettlingSearchSteps = 1e8;

// The time steps of the plan: too many for the counter, or, with t swept, too few.
std::optional<PlanProblem> checkTimeSteps(const Conditions& conditions, const SweepPlan& plan);

// The landing search over the chamber's height.
std::optional<PlanProblem> checkLandingSearch(const Chamber& chamber);

} // namespace flowchamber
