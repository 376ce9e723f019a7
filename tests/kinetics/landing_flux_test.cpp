// The landing of settling cells: the stepped search for the critical inlet height, the inlet
// flux below a height, and the landing flux along the chamber.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/testing/example_chamber.hpp>
#include "kinetics/landing_flux.hpp"

namespace flowchamber {
namespace {

class LandingFlux : public ::testing::Test {
protected:
    Conditions p = testing::exampleChamber();
    double a = p.chamber.cellRadius;
    double lm = p.chamber.microvilliLength;
    double bandTop = a * 3.0 + lm;
    double dh = a * 0.001;
    double tol = a * static_cast<double>(0.001f);
    double e = a * 4.0 + lm;

    // Travel while sinking from h to the band top in the simple shear near the floor, in closed
    // form: (S / vs) ((h^2 - h0^2) / 2 + a (h - h0)).
    double nearWallReach(double h) const {
        return (p.derived.shearRate / p.derived.settlingVelocity) * ((h * h - bandTop * bandTop) / 2.0 + a * (h - bandTop));
    }
};

TEST_F(LandingFlux, NothingLandsAtTheInlet) {
    EXPECT_EQ(criticalHeight(0.0, bandTop, dh, tol, p), 0.0);
    EXPECT_EQ(inletFluxBelow(0.0, p), 0.0);
    const GridArray fland = landingFlux(p);
    EXPECT_EQ(fland(1), 0.0);
    // With q(1) = 0 the first segment receives everything below the height for its end point.
    const double x2 = 1.0 * (p.chamber.length / 10.0);
    EXPECT_EQ(fland(2), inletFluxBelow(criticalHeight(x2, bandTop, dh, tol, p), p));
}

TEST_F(LandingFlux, ADistanceShorterThanTheFirstStepReturnsTheFirstHeight) {
    EXPECT_EQ(criticalHeight(1e-12, bandTop, dh, tol, p), bandTop + dh);
}

TEST_F(LandingFlux, TheSearchStopsBelowTheTopPlate) {
    const double top = p.chamber.halfHeight * 2.0;
    EXPECT_EQ(criticalHeight(1e-3, top - dh / 2.0, dh, tol, p), top - dh / 2.0);
    // Farther than any cell can travel: the last height from which the next step reaches 2b.
    const double last = criticalHeight(1e3, bandTop, dh, tol, p);
    EXPECT_LT(last, top);
    EXPECT_GE(last + dh, top);
}

TEST_F(LandingFlux, HeightsAreReachedByRepeatedAdditionAndMatchTheClosedFormTravel) {
    // Short distances keep the search in the simple-shear layer, where the travel telescopes to
    // a closed form; the result must be the first stepped height whose travel exceeds x - tol.
    for (double x : {2e-6, 1e-5, 3.3e-5}) {
        const double h = criticalHeight(x, bandTop, dh, tol, p);
        ASSERT_LT(h, e) << "x = " << x;
        std::vector<double> ladder{bandTop};
        while (ladder.back() < h) ladder.push_back(ladder.back() + dh);
        EXPECT_EQ(ladder.back(), h) << "x = " << x;
        EXPECT_GT(nearWallReach(h), x - tol - 1e-12) << "x = " << x;
        EXPECT_LT(nearWallReach(h - dh), x - tol + 1e-12) << "x = " << x;
    }
}

TEST_F(LandingFlux, CriticalHeightGrowsDownstreamAndCrossesIntoTheChannelProfile) {
    double previous = 0.0;
    for (int i = 1; i <= 11; ++i) {
        const double h = criticalHeight(static_cast<double>(i - 1) * (p.chamber.length / 10.0), bandTop, dh, tol, p);
        EXPECT_GE(h, previous) << "grid point " << i;
        previous = h;
    }
    // Over the whole chamber cells settle from well inside the channel, not only near the floor.
    EXPECT_GT(previous, e);
    EXPECT_LT(previous, p.chamber.halfHeight * 2.0);
}

TEST_F(LandingFlux, InletFluxIsZeroAtTheContactBandAndContinuousAtTheProfileChange) {
    const double c = a + lm;
    const double P = (p.chamber.width * p.flow.inletConcentration) * p.derived.shearRate;
    EXPECT_EQ(inletFluxBelow(c, p), 0.0);
    const double justAbove = inletFluxBelow(c * (1.0 + 1e-9), p);
    EXPECT_GT(justAbove, 0.0);
    EXPECT_LT(justAbove, 1e-9 * inletFluxBelow(e, p));
    EXPECT_NEAR(inletFluxBelow(e, p), P * (e * e - c * c) / 2.0, 1e-12 * inletFluxBelow(e, p));
    const double below = inletFluxBelow(std::nextafter(e, 0.0), p);
    EXPECT_NEAR(below, inletFluxBelow(e, p), 1e-9 * below);
}

TEST_F(LandingFlux, InletFluxBelowTheTopPlateIsTheWholeFlowTimesTheConcentration) {
    // All cells between a + lm and 2b: Cb w times the integral of the channel profile,
    // about Qv Cb when the floor layer is thin.
    const double top = p.chamber.halfHeight * 2.0;
    const double all = inletFluxBelow(top, p);
    const double flowRate = volumetricFlowRate(p) * p.flow.inletConcentration;
    EXPECT_NEAR(all / flowRate, 1.0, 1e-3);
    EXPECT_LT(all, flowRate);
    double previous = 0.0;
    for (double y = a; y <= top; y += top / 200.0) {
        const double q = inletFluxBelow(y, p);
        EXPECT_GE(q, previous) << "y = " << y;
        previous = q;
    }
}

TEST_F(LandingFlux, LandingFluxIsNonNegativeAndSumsToTheFluxBelowTheOutletHeight) {
    const GridArray fland = landingFlux(p);
    double total = 0.0;
    for (int i = 2; i <= 11; ++i) {
        EXPECT_GE(fland(i), 0.0) << "grid point " << i;
        total += fland(i);
    }
    const double outletHeight = criticalHeight(p.chamber.length, bandTop, dh, tol, p);
    EXPECT_NEAR(total, inletFluxBelow(outletHeight, p), 1e-9 * total);
}

TEST_F(LandingFlux, ASlowerShearLetsCellsSettleFromHigherUp) {
    Conditions slow = testing::exampleChamber(testing::FlowInputs{0.5, 5.0, 1.0});
    const double x = p.chamber.length / 2.0;
    EXPECT_GT(criticalHeight(x, bandTop, dh, tol, slow), criticalHeight(x, bandTop, dh, tol, p));
}

} // namespace
} // namespace flowchamber
