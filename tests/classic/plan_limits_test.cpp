// The checks before the computation that keep a run from never ending: a step count beyond the
// step counter, a landing search that cannot reach the top of the chamber, and the proposal of a
// working total time for step lengths at the very bottom of the double range.
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/testing/example_chamber.hpp>

#include "classic/run_dialogue.hpp"
#include "classic/sweep_rules.hpp"
#include "kinetics/landing_flux.hpp"
#include <flowchamber/textio/fatal_stop.hpp>

namespace flowchamber {
namespace {

const double outputStep = static_cast<double>(0.02f);
constexpr std::int32_t largestCount = std::numeric_limits<std::int32_t>::max();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The example chamber and cells in SI units, with the flow of 2 dyn/cm^2 over 1 cp.
SimulationParameters exampleRun() {
    SimulationParameters p;
    p.chamber.halfHeight = 0.005 * 0.0254;
    p.chamber.width = 0.01;
    p.chamber.length = 0.02;
    p.chamber.viscosity = 1.0;
    p.chamber.cellRadius = 4.25e-6;
    p.chamber.microvilliLength = 0.35e-6;
    p.chamber.maxOccupiedFraction = 0.55;
    p.derived.shearRate = 200.0;
    p.derived.settlingVelocity = 3.03e-6;
    p.flow.inletConcentration = 1e12;
    p.totalTime = 300.0;
    return p;
}

SweepPlan planFor(const SimulationParameters& p, std::string_view swept) {
    SweepPlan plan;
    plan.swept = testing::sweptPairOf(swept);
    plan.outputStep = outputStep;
    plan.timeStepCount = timeStepCountOf(p, outputStep);
    return plan;
}

std::string stopOf(void (*check)(const SimulationParameters&, const SweepPlan&), const SimulationParameters& p,
                   const SweepPlan& plan) {
    try {
        check(p, plan);
    } catch (const FatalStop& stop) {
        return stop.what();
    }
    return "";
}

struct CountCase {
    const char* name;
    double settlingVelocity;
    double halfHeight;
    std::vector<std::string> words; // empty: the plan runs
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class StepCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(StepCount, BeyondTheCounterIsRefusedWithARemedyThatCanWork) {
    SimulationParameters p = exampleRun();
    p.derived.settlingVelocity = GetParam().settlingVelocity;
    p.chamber.halfHeight = GetParam().halfHeight;
    const std::string stop = stopOf(checkPlanIsRunnable, p, planFor(p, "Theta_fr,Theta_ra"));
    if (GetParam().words.empty()) {
        EXPECT_EQ(stop, "");
        return;
    }
    for (const std::string& word : GetParam().words) EXPECT_NE(stop.find(word), std::string::npos) << word << " in " << stop;
}

INSTANTIATE_TEST_SUITE_P(
    Plans, StepCount,
    ::testing::Values(
        CountCase{"example", 3.03e-6, 0.005 * 0.0254, {}},
        // Short steps that the integrator would take one by one for ever.
        CountCase{"tiny_steps", 3e4, 0.005 * 0.0254, {"total time of 300 s", "more than 2147483646 steps", "shorter total time"}},
        // Steps of no length: no total time gives a countable plan.
        CountCase{"infinite_settling_velocity", infinity, 0.005 * 0.0254, {"no total time can help", "settling velocity inf"}},
        CountCase{"no_chamber_height", 3.03e-6, 0.0, {"no total time can help", "half chamber height is 0 m"}},
        // Cells lighter than the medium make one step backward in time: nothing to refuse.
        CountCase{"rising_cells", -3.03e-6, 0.005 * 0.0254, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StepCountLimit, TheLargestCountThatTheCounterHoldsStillRuns) {
    SimulationParameters p = exampleRun();
    const double stepSeconds = outputStepSeconds(p, outputStep);
    p.totalTime = (static_cast<double>(largestCount) - 2.0) * stepSeconds;
    SweepPlan plan = planFor(p, "Theta_fr,Theta_ra");
    ASSERT_LT(plan.timeStepCount, largestCount);
    ASSERT_GT(plan.timeStepCount, largestCount - 10);
    EXPECT_EQ(stopOf(checkPlanIsRunnable, p, plan), "");
    p.totalTime = static_cast<double>(largestCount) * stepSeconds;
    plan = planFor(p, "Theta_fr,Theta_ra");
    ASSERT_EQ(plan.timeStepCount, largestCount);
    EXPECT_NE(stopOf(checkPlanIsRunnable, p, plan), "");
}

TEST(WorkingTotalTime, IsFoundForStepsAtTheBottomOfTheSubnormalRange) {
    // One output step of a few times the smallest double: no power of ten lies below a tenth of it.
    for (const double halfHeight : {1e-321, 3e-322, 1e-322}) {
        SimulationParameters p = exampleRun();
        p.chamber.halfHeight = halfHeight;
        p.derived.settlingVelocity = 1.0;
        p.totalTime = 0.0;
        const SweepPlan plan = planFor(p, "t,Theta_fr");
        ASSERT_GT(outputStepSeconds(p, outputStep), 0.0) << halfHeight;
        const std::string stop = stopOf(checkPlanIsRunnable, p, plan);
        const std::string marker = "at least ";
        const std::size_t at = stop.find(marker);
        ASSERT_NE(at, std::string::npos) << stop;
        // strtod, not stod: stod refuses subnormal values.
        p.totalTime = std::strtod(stop.substr(at + marker.size()).c_str(), nullptr);
        EXPECT_EQ(timeStepCountOf(p, outputStep), 10) << stop;
    }
}

// ---- The landing search ----

struct SearchCase {
    const char* name;
    double halfHeight;
    double cellRadius;
    double microvilliLength;
    bool ends; // within the limit
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SettlingSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SettlingSearch, IsRefusedExactlyWhenItCouldNotEndInReasonableTime) {
    const SearchCase& c = GetParam();
    SimulationParameters p = exampleRun();
    p.chamber.halfHeight = c.halfHeight;
    p.chamber.cellRadius = c.cellRadius;
    p.chamber.microvilliLength = c.microvilliLength;
    EXPECT_EQ(settlingSearchSteps(p.chamber) <= mostSettlingSearchSteps, c.ends) << settlingSearchSteps(p.chamber);
    std::string stop;
    try {
        checkSettlingSearchEnds(p);
    } catch (const FatalStop& fatal) {
        stop = fatal.what();
    }
    EXPECT_EQ(stop.empty(), c.ends) << stop;
    if (!c.ends) {
        EXPECT_NE(stop.find("DATA.TXT"), std::string::npos) << stop;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chambers, SettlingSearch,
    ::testing::Values(SearchCase{"example", 0.005 * 0.0254, 4.25e-6, 0.35e-6, true},
                      // A band above the top plate: the search stops at its first step.
                      SearchCase{"band_above_the_top_plate", 1e-6, 4.25e-6, 0.35e-6, true},
                      SearchCase{"no_cell_radius", 0.005 * 0.0254, 0.0, 0.35e-6, false},
                      SearchCase{"negative_cell_radius", 0.005 * 0.0254, -4.25e-6, 0.35e-6, false},
                      SearchCase{"infinite_cell_radius", 0.005 * 0.0254, infinity, 0.35e-6, false},
                      SearchCase{"infinite_chamber", infinity, 4.25e-6, 0.35e-6, false},
                      SearchCase{"infinite_microvilli", 0.005 * 0.0254, 4.25e-6, -infinity, false},
                      // Steps too small to change a height of a metre in double precision.
                      SearchCase{"steps_below_the_precision", 0.6, 1e-19, 1.0, false},
                      // A metre-high chamber for cells of a few micro-metres: 5e8 steps.
                      SearchCase{"tall_chamber", 0.5, 4.25e-6, 0.35e-6, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettlingSearchBound, HoldsForTheSearchItself) {
    // Cells that settle so slowly that no cell reaches the band: every search climbs to the top,
    // the longest search there is. The height it returns lies within the counted steps.
    for (const double halfHeight : {0.005 * 0.0254, 0.05 * 0.0254, 2e-5}) {
        SimulationParameters p = exampleRun();
        p.chamber.halfHeight = halfHeight;
        p.derived.settlingVelocity = 1e3;
        const double a = p.chamber.cellRadius;
        const double start = a * 3.0 + p.chamber.microvilliLength;
        const double step = a * 0.001;
        const double height = criticalHeight(p.chamber.length, start, step, a * static_cast<double>(0.001f), p);
        const double stepsTaken = (height - start) / step;
        EXPECT_GT(stepsTaken, 0.9 * settlingSearchSteps(p.chamber)) << halfHeight;
        EXPECT_LE(stepsTaken, settlingSearchSteps(p.chamber) + 1.0) << halfHeight;
    }
}

} // namespace
} // namespace flowchamber
