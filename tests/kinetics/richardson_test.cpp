// Richardson extrapolation of runs whose error is first order in a step: the combination of two
// levels, the change between extrapolations measured per kind of density, and the refinement that
// stops once the answer settles. Checked on values whose errors are known by construction.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/kinetics/richardson.hpp>

namespace flowchamber {
namespace {

// Values with the error a h + b h^2 on top of the exact ones, h the step of the level.
struct KnownError {
    DensitySet exact;
    double a = 0.0, b = 0.0;

    DensitySet at(double h) const {
        DensitySet v = exact;
        for (auto kind : {&DensitySet::rolling, &DensitySet::adherent, &DensitySet::transmigrated})
            for (double& x : v.*kind) x += (a * h + b * h * h) * x;
        return v;
    }
};

KnownError knownError(double a, double b) {
    return KnownError{DensitySet{{100.0, 2500.0, -30.0}, {10.0, 40.0, 7.0}, {0.0, 1.0, 2.0}}, a, b};
}

double largestRelativeError(const DensitySet& got, const DensitySet& exact) { return relativeChange(exact, got); }

TEST(Richardson, TwoLevelsRemoveTheFirstOrderErrorAndLeaveHalfTheSecond) {
    struct Case {
        double a, b, h;
    };
    for (const Case& c : {Case{0.3, 0.0, 0.1}, Case{-0.8, 0.0, 0.05}, Case{0.3, 0.5, 0.1}, Case{0.3, 0.5, 0.025}}) {
        const KnownError e = knownError(c.a, c.b);
        const DensitySet extrapolated = extrapolateFirstOrder(e.at(c.h), e.at(c.h / 2.0));
        // 2 (a h/2 + b h^2/4) - (a h + b h^2) = -b h^2 / 2, relative to each value.
        for (std::size_t k = 0; k < e.exact.rolling.size(); ++k)
            EXPECT_NEAR(extrapolated.rolling[k], e.exact.rolling[k] * (1.0 - c.b * c.h * c.h / 2.0),
                        1e-12 * std::abs(e.exact.rolling[k]))
                << "a = " << c.a << ", b = " << c.b << ", h = " << c.h;
        EXPECT_LT(largestRelativeError(extrapolated, e.exact), largestRelativeError(e.at(c.h / 2.0), e.exact));
    }
}

TEST(Richardson, BothStepsAtOnceWhenTheirErrorsAdd) {
    const DensitySet exact{{5.0, 80.0}, {1.0, 3.0}, {0.0, 0.5}};
    // error 0.2 g + 0.1 k, for the grid step g and the exchange step k.
    auto run = [&](double g, double k) {
        DensitySet v = exact;
        for (auto kind : {&DensitySet::rolling, &DensitySet::adherent, &DensitySet::transmigrated})
            for (double& x : v.*kind) x *= 1.0 + 0.2 * g + 0.1 * k;
        return v;
    };
    const DensitySet combined = extrapolateBoth(run(1.0, 1.0), run(0.5, 1.0), run(1.0, 0.5));
    EXPECT_LT(largestRelativeError(combined, exact), 1e-14);
}

TEST(Richardson, LevelsThatDoNotMatchAreRefused) {
    const DensitySet three{{1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}};
    DensitySet two = three;
    two.adherent.pop_back();
    EXPECT_THROW(extrapolateFirstOrder(three, two), std::invalid_argument);
    EXPECT_THROW(extrapolateBoth(three, three, two), std::invalid_argument);
    EXPECT_THROW(relativeChange(two, three), std::invalid_argument);
}

TEST(Richardson, ChangeIsMeasuredPerKindAgainstItsLargestValue) {
    struct Case {
        const char* what;
        DensitySet earlier, later;
        double change;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"nothing moves", {{1.0, 2.0}, {3.0, 4.0}, {0.0, 0.0}}, {{1.0, 2.0}, {3.0, 4.0}, {0.0, 0.0}}, 0.0},
        // A small density that moves a lot is measured against the largest of its kind.
        {"rolling", {{1000.0, 1.0}, {5.0}, {}}, {{1000.0, 2.0}, {5.0}, {}}, 1e-3},
        // The kind that moved most decides, whatever the sizes of the others.
        {"adherent", {{1e6}, {10.0, 20.0}, {1.0}}, {{1e6 + 1.0}, {10.0, 20.5}, {1.0}}, 0.5 / 20.5},
        {"transmigrated from zero", {{1.0}, {1.0}, {0.0, 0.0}}, {{1.0}, {1.0}, {0.0, 4.0}}, 1.0},
        {"negative values count by size", {{-200.0, 50.0}, {}, {}}, {{-198.0, 50.0}, {}, {}}, 2.0 / 198.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(relativeChange(c.earlier, c.later), c.change, 1e-15) << c.what;
    // A value that is not a number never counts as settled.
    EXPECT_TRUE(std::isnan(relativeChange(DensitySet{{1.0}, {1.0}, {1.0}}, DensitySet{{nan}, {1.0}, {1.0}})));
    const SettleOptions options;
    EXPECT_FALSE(relativeChange(DensitySet{{1.0}, {1.0}, {1.0}}, DensitySet{{nan}, {1.0}, {1.0}}) < options.tolerance);
}

TEST(Richardson, RefinesUntilTheExtrapolationsSettle) {
    struct Case {
        double a, b, tolerance;
        int maxLevels;
        int levels;     // runs made
        bool converged;
    };
    // With h = 1 / 2^level, the extrapolation of levels l - 1 and l errs by -b h^2 / 2 with
    // h = 1 / 2^(l - 1), so it lies 1.5 b h^2 from the one before: 0.3 / 4^(l - 1) for b = 0.2.
    const Case cases[] = {
        {0.4, 0.0, 1e-3, 6, 3, true},    // a pure first-order error: settled at once
        {0.4, 0.2, 1e-3, 8, 7, true},    // below 1e-3 first at level 6 (2.9e-4)
        {0.4, 0.2, 1e-3, 5, 5, false},   // not allowed to get there
        {0.4, 0.2, 1e-2, 8, 5, true},    // a looser tolerance settles earlier
        {0.4, 0.2, 1e-3, 2, 2, false},   // two levels cannot judge a change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("b = " + std::to_string(c.b) + ", tolerance " + std::to_string(c.tolerance) + ", at most " +
                     std::to_string(c.maxLevels) + " levels");
        const KnownError e = knownError(c.a, c.b);
        std::vector<int> asked;
        const Settled settled = settleByRichardson(
            [&](int level) {
                asked.push_back(level);
                return e.at(std::ldexp(1.0, -level));
            },
            SettleOptions{c.tolerance, c.maxLevels});
        EXPECT_EQ(settled.levels, c.levels);
        EXPECT_EQ(settled.converged, c.converged);
        ASSERT_EQ(asked.size(), static_cast<std::size_t>(c.levels));
        for (int k = 0; k < c.levels; ++k) EXPECT_EQ(asked[static_cast<std::size_t>(k)], k);
        EXPECT_EQ(settled.changes.size(), static_cast<std::size_t>(std::max(c.levels - 2, 0)));
        if (c.levels >= 3) {
            EXPECT_EQ(settled.change, settled.changes.back());
            EXPECT_EQ(settled.converged, settled.change < c.tolerance);
            // The changes fall by four with each level: what is left after the first order is second.
            for (std::size_t k = 1; k < settled.changes.size(); ++k)
                EXPECT_NEAR(settled.changes[k - 1] / settled.changes[k], 4.0, 0.1);
            // The answer lies within the last change of the exact values.
            EXPECT_LE(largestRelativeError(settled.values, e.exact), std::max(settled.change, 1e-15) * 1.5);
        } else {
            EXPECT_TRUE(std::isinf(settled.change));
        }
    }
}

TEST(Richardson, GridAndExchangesAreRefinedTogetherEachGridWithItsOwnExchangeError) {
    const DensitySet exact{{40.0, 900.0, 12.0}, {3.0, 8.0, 1.0}, {0.0, 0.2, 0.4}};
    // A first-order grid error, and an exchange error that grows as the grid is refined, so that no
    // exchange correction taken on one grid serves another.
    auto run = [&](std::int32_t n, std::int32_t k, std::vector<std::pair<int, int>>& asked) {
        asked.emplace_back(n, k);
        const double h = 1.0 / (n - 1);
        const double exchange = 0.02 * (1.0 - 5.0 * h) / k;
        DensitySet v = exact;
        for (auto kind : {&DensitySet::rolling, &DensitySet::adherent, &DensitySet::transmigrated})
            for (double& x : v.*kind) x *= 1.0 + 0.6 * h + 2.0 * h * h + exchange;
        return v;
    };
    struct Case {
        std::int32_t maxGridPoints, couplingSteps;
        double tolerance;
        std::vector<std::pair<int, int>> runs;
        bool converged;
    };
    const Case cases[] = {
        // 2 h^2 leaves extrapolations 3 h^2 apart, h of the coarser grid: 7.5e-3, 1.9e-3, 4.7e-4.
        {321, 1, 1e-3, {{11, 1}, {11, 2}, {21, 1}, {21, 2}, {41, 1}, {41, 2}, {81, 1}, {81, 2}, {161, 1}, {161, 2}}, true},
        {81, 2, 1e-3, {{11, 2}, {11, 4}, {21, 2}, {21, 4}, {41, 2}, {41, 4}, {81, 2}, {81, 4}}, false},
        {100, 1, 1e-2, {{11, 1}, {11, 2}, {21, 1}, {21, 2}, {41, 1}, {41, 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("up to " + std::to_string(c.maxGridPoints) + " points, k = " + std::to_string(c.couplingSteps));
        std::vector<std::pair<int, int>> asked;
        const Settled settled = settleGridAndExchanges([&](std::int32_t n, std::int32_t k) { return run(n, k, asked); },
                                                       RefinementOptions{c.tolerance, c.maxGridPoints, c.couplingSteps});
        EXPECT_EQ(settled.converged, c.converged);
        EXPECT_EQ(settled.levels * 2, static_cast<int>(asked.size()));
        EXPECT_EQ(asked, c.runs);
        if (settled.converged) {
            EXPECT_LT(relativeChange(exact, settled.values), c.tolerance);
        }
    }
    EXPECT_THROW(settleGridAndExchanges([&](std::int32_t, std::int32_t) { return exact; }, RefinementOptions{1e-3, 10, 1}),
                 std::invalid_argument);
}

} // namespace
} // namespace flowchamber
