// Richardson extrapolation of runs whose error is first order in a step, as references are built
// from it: the combination of two levels and the change between them measured per kind of density.
// Checked on values whose errors are known by construction.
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

TEST(Richardson, TwoLevelsOfASecondOrderErrorLeaveNoneOfIt) {
    struct Case {
        double b, h;
    };
    for (const Case& c : {Case{0.5, 0.1}, Case{-2.0, 0.05}, Case{0.5, 0.0125}}) {
        const KnownError e = knownError(0.0, c.b);
        const DensitySet extrapolated = extrapolateSecondOrder(e.at(c.h), e.at(c.h / 2.0));
        for (std::size_t k = 0; k < e.exact.rolling.size(); ++k)
            EXPECT_NEAR(extrapolated.rolling[k], e.exact.rolling[k], 1e-12 * std::abs(e.exact.rolling[k]))
                << "b = " << c.b << ", h = " << c.h;
        // A first-order error is not what it removes: a h / 3 of it is left (relative to the value
        // that carries it).
        const KnownError first = knownError(0.3, 0.0);
        const double left = 0.3 * c.h / 3.0;
        EXPECT_NEAR(relativeChange(first.exact, extrapolateSecondOrder(first.at(c.h), first.at(c.h / 2.0))),
                    left / (1.0 + left), 1e-12);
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
    EXPECT_FALSE(relativeChange(DensitySet{{1.0}, {1.0}, {1.0}}, DensitySet{{nan}, {1.0}, {1.0}}) < 1e-3);
}

} // namespace
} // namespace flowchamber
