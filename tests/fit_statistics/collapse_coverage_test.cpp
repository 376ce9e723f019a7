#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/synthetic.hpp>

#include "../fit/fit_fixtures.hpp"
#include "capture_release_counts.hpp"

namespace flowchamber::fit {
namespace {

// A lab's Poisson counts (three fields of 2 mm^2 at the centre, rolling and adherent cells, ten
// times up to 1200 s, 1 and 4 dyn/cm^2), made on the refined model from Theta_cc 0.002 and
// Theta_rf 20 /m, each seed a data set of its own, fitted for both from three times the truth with
// the default bounds (0, inf) and the automatic refinement. Theta_rf can collapse toward 0 on the
// starts' model or in a profile's refits; a fit that is called sound must still give intervals that
// cover the truth as often as 95 % less two binomial standard deviations.
TEST(FitStatistics, IntervalsCoverTheTruthWhereAConstantCanCollapseToZero) {
    quietSolverLog();
    std::array<std::uint64_t, 20> seeds{};
    std::iota(seeds.begin(), seeds.end(), 5001);
    const Conditions run = testing::knownRun(1200.0, 600.0);
    const std::vector<RateConstant> free = testing::captureReleaseFit(run).free;
    std::array<int, 2> covered{}, soundMisses{}, identifiable{};
    int sound = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::uint64_t seed : seeds) {
        const MeasurementSet data = testing::captureReleaseCounts(run, 2.0, seed);
        const FitSettings settings = testing::captureReleaseFit(run);
        const FitResult result = fitMeasurements(settings, data);
        const bool ok = result.status == FitStatus::ok;
        sound += ok;
        for (std::size_t k = 0; k < free.size(); ++k) {
            const ParameterResult& p = result.parameters[k];
            const double truth = rateValue(run.rates, p.constant);
            const bool holds = p.profileLower.value_or(0.0) <= truth && truth <= p.profileUpper.value_or(INFINITY);
            covered[k] += holds;
            identifiable[k] += p.identifiable;
            soundMisses[k] += ok && p.identifiable && !holds;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double n = static_cast<double>(seeds.size());
    const double least = 0.95 * n - 2.0 * std::sqrt(n * 0.95 * 0.05);
    for (std::size_t k = 0; k < free.size(); ++k)
        std::printf("%s over %zu seeded count data sets: 95 %% intervals covered the truth %d times (at least %.1f "
                    "asked), identifiable %d times, sound and identifiable with the truth outside %d times\n",
                    std::string(keyOf(free[k])).c_str(), seeds.size(), covered[k], least, identifiable[k],
                    soundMisses[k]);
    std::printf("%d of %zu fits sound, %.1f s\n", sound, seeds.size(), seconds);
    for (std::size_t k = 0; k < free.size(); ++k) {
        EXPECT_GE(covered[k], least) << keyOf(free[k]);
        EXPECT_LE(soundMisses[k], n - least) << keyOf(free[k]);
    }
}

} // namespace
} // namespace flowchamber::fit
