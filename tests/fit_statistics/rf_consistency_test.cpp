#include <cmath>
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/synthetic.hpp>

#include "../fit/fit_fixtures.hpp"
#include "capture_release_counts.hpp"

namespace flowchamber::fit {
namespace {

// Theta_rf is weakly pinned down by a lab's few fields: on 2 mm^2 its estimates spread over about
// half its value and a median of 20 seeded fits can land well away from the truth. Whether that is
// the sampling of small counts or a fault of the method (data made on one model and fitted on
// another, a refinement settled too coarsely, a start or bound that pulls) shows on very many cells:
// the same design with fields a hundred thousand times larger must give back the constants that made
// the counts, Theta_rf to within a per cent (its profile interval there is some 0.3 % wide on either
// side) and Theta_cc to within a tenth of one.
TEST(FitStatistics, TheReleaseConstantComesBackOnVeryManyCells) {
    quietSolverLog();
    const Conditions run = testing::knownRun(1200.0, 600.0);
    for (const std::uint64_t seed : {std::uint64_t{7001}, std::uint64_t{7002}}) {
        const MeasurementSet data = testing::captureReleaseCounts(run, 2.0e5, seed);
        const FitSettings settings = testing::captureReleaseFit(run);
        const FitResult result = fitMeasurements(settings, data);
        ASSERT_EQ(result.status, FitStatus::ok) << "seed " << seed;
        const double cc = result.parameters[0].estimate / run.rates.Theta_cc;
        const double rf = result.parameters[1].estimate / run.rates.Theta_rf;
        std::printf("seed %llu: Theta_cc %.5f and Theta_rf %.5f times the truth\n",
                    static_cast<unsigned long long>(seed), cc, rf);
        EXPECT_NEAR(cc, 1.0, 1e-3) << "seed " << seed;
        EXPECT_NEAR(rf, 1.0, 1e-2) << "seed " << seed;
    }
}

} // namespace
} // namespace flowchamber::fit
