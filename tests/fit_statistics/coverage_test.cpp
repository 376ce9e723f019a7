/*
 * Estimates by repetition how often the fit's profile intervals contain the rate constants that
 * generated the data. Each seed drives one pass: measurements are synthesized from the known run,
 * two constants are fitted, and each interval is compared with the truth. The tallies share the
 * index of the list of free constants and are judged only after the loop, so one missed interval
 * does not fail the test.
 */
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

#include <gtest/gtest.h>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/synthetic.hpp>

#include "../fit/fit_fixtures.hpp"

namespace flowchamber::fit {
namespace {

// The 95 % profile intervals cover the true constants in at least 90 % of 50 repeats of a small
// experiment (rolling and adherent cells at the centre, six times over 300 s, 3 % noise), each with
// its own noise.
TEST(FitStatistics, ProfileIntervalsCoverTheTrueConstants) {
    quietSolverLog();
    std::array<std::uint64_t, 50> seeds{};
    std::iota(seeds.begin(), seeds.end(), 1001);
    const Conditions run = testing::knownRun(300.0);
    const std::vector<RateConstant> free = {RateConstant::fr, RateConstant::ra};
    std::array<int, 2> covered{};
    std::array<int, 2> closed{};
    const auto start = std::chrono::steady_clock::now();
    for (const std::uint64_t seed : seeds) {
        SyntheticDesign design;
        design.times = testing::evenTimes(50.0, 300.0, 6);
        design.states = {CellState::rolling, CellState::adherent};
        design.relativeNoise = design.relativeSd = 0.03;
        design.seed = seed;
        const FitResult result = fitMeasurements(testing::settingsFor(run, free, 1.5, 2), synthesizeMeasurements(run, design));
        for (std::size_t k = 0; k < free.size(); ++k) {
            const ParameterResult& p = result.parameters[k];
            const double truth = rateValue(run.rates, p.constant);
            if (p.profileLower && p.profileUpper) ++closed[k];
            // A missing bound counts as 0 below or infinity above, so an open interval can still
            // cover the truth; closed intervals are therefore tallied separately.
            if (p.profileLower.value_or(0.0) <= truth && truth <= p.profileUpper.value_or(INFINITY)) ++covered[k];
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The two constants are named in the text itself, so it must follow the order of the free
    // list.
    std::printf("coverage of the 95 %% profile intervals over %zu repeats: theta_fr_per_m %d, theta_ra_per_m %d "
                "(closed intervals %d and %d), %.1f s\n",
                seeds.size(), covered[0], covered[1], closed[0], closed[1], seconds);
    for (std::size_t k = 0; k < free.size(); ++k) {
        EXPECT_EQ(closed[k], static_cast<int>(seeds.size())) << keyOf(free[k]) << ": every interval should close here";
        // 45 is 90 % of 50 and must change with the number of seeds; exact 95 % coverage would
        // give 47.5 on average.
        EXPECT_GE(covered[k], 45) << keyOf(free[k]);
    }
}

} // namespace
} // namespace flowchamber::fit
