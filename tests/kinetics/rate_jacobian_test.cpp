// The exact iteration matrix the IDA adapter hands to IDA, against finite differences of the
// residual functions themselves, and the second time derivative it uses for the first step.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <flowchamber/testing/example_chamber.hpp>
#include "kinetics/landing_flux.hpp"
#include "kinetics/rate_jacobian.hpp"

namespace flowchamber {
namespace {

// Holds the linear form that linearResidual builds for each transport equation to the residual
// function it describes, for all three systems. The fixture fills the coupling arrays once, and
// both tests then evaluate residuals through one shared context and compare them with what
// iterationMatrix and secondDerivative derive from the form. The first test moves one entry of y
// or y' at a time and rebuilds the matrix column by column. The second solves the rows for y',
// takes a small step along it and watches the slopes change. Both rely on the residuals being
// linear, which leaves only rounding error in the differences.
constexpr DaeSystem allSystems[] = {DaeSystem::nearWall, DaeSystem::contact, DaeSystem::rolling};

class RateJacobian : public ::testing::Test {
protected:
    Conditions p = testing::exampleChamber();
    RateCoefficients coefficients = rateCoefficients(p);
    CouplingArrays coupling;
    // Must stay the last member: members are initialised in declaration order, and this one is
    // built from the three above.
    ResidualContext context{p, coefficients, coupling};

    // Exchange under way everywhere, so that the differences also see every constant term.
    RateJacobian() {
        // These terms do not depend on y or y', so they must cancel in each difference quotient; a
        // matrix that picked one up would disagree.
        coupling.Fland = landingFlux(p);
        for (int i = 1; i <= gridPointCount; ++i) {
            coupling.Y1c(i) = 1.0 + 0.05 * i;
            coupling.Ffr(i) = 3e-4 * i;
            coupling.Frf(i) = 2e-4;
            coupling.Fra(i) = 1e-4 * i;
            coupling.Far(i) = 5e-5;
            coupling.Fcc1(i) = 2e-3;
            coupling.Fcc2(i) = 1e-4 * i;
            coupling.Fcc(i) = coupling.Fcc1(i) + coupling.Fcc2(i);
        }
    }

    GridArray residual(DaeSystem system, int n, const GridArray& y, const GridArray& yp) const {
        GridArray g;
        residualOf(system)(n, 0.0, y.data(), yp.data(), g.data(), context);
        return g;
    }
};

// Uneven values between 0.6 and 1.4 times the level, so neighbouring points differ and no entry is
// zero.
GridArray madeUp(double level, double phase) {
    GridArray v;
    for (int i = 1; i <= gridPointCount; ++i) v(i) = level * (1.0 + 0.4 * std::sin(phase * i));
    return v;
}

TEST_F(RateJacobian, IterationMatrixIsDgDyPlusCjDgDypOfTheResiduals) {
    const GridArray y = madeUp(0.8, 1.3);
    const GridArray yp = madeUp(-3.0, 0.7);
    for (DaeSystem system : allSystems) {
        for (int n : {3, 5, 11}) {
            const LinearResidual form = linearResidual(system, n, coefficients);
            // With cj = 0 only the derivative by y is left; the large value makes the derivative
            // by y' count heavily.
            for (double cj : {0.0, 1.0, 730.5}) {
                const GridMatrix matrix = iterationMatrix(form, cj);
                const GridArray g = residual(system, n, y, yp);
                for (int column = 1; column <= gridPointCount; ++column) {
                    // The residuals are linear, so a difference quotient is exact up to rounding.
                    const double delta = 1e-3;
                    GridArray yMoved = y;
                    GridArray ypMoved = yp;
                    yMoved(column) += delta;
                    ypMoved(column) += delta;
                    const GridArray gy = residual(system, n, yMoved, yp);
                    const GridArray gyp = residual(system, n, y, ypMoved);
                    for (int row = 1; row <= gridPointCount; ++row) {
                        const std::string where = std::string(daeSystemName(system)) + ", n = " + std::to_string(n) +
                                                  ", cj = " + std::to_string(cj) + ", entry (" + std::to_string(row) +
                                                  ", " + std::to_string(column) + ")";
                        // The residual does not write rows beyond n, so there is no quotient to
                        // form there; the matrix must hold exact zeros.
                        if (row > n || column > n) {
                            EXPECT_EQ(matrix(row, column), 0.0) << where;
                            continue;
                        }
                        const double expected = (gy(row) - g(row)) / delta + cj * ((gyp(row) - g(row)) / delta);
                        // The first term allows for rounding in g, which dividing by delta
                        // magnifies: |g| = 100 gives 100 / 1e-3 * 1e-12 = 1e-7. The second is a
                        // relative tolerance with a floor of 1e-9.
                        const double scale = std::abs(g(row)) / delta * 1e-12 + 1e-9 * (1.0 + std::abs(expected));
                        EXPECT_NEAR(matrix(row, column), expected, scale) << where;
                        const bool inBand =
                            column - row <= jacobianUpperBandwidth && row - column <= jacobianLowerBandwidth;
                        // Compared exactly, since a tolerance would let a tiny stray entry outside
                        // the band pass.
                        if (!inBand) {
                            EXPECT_EQ(matrix(row, column), 0.0) << where << " lies outside the band";
                        }
                    }
                }
            }
        }
    }
}

// Along a solution g(y, y') = 0 stays 0, so the slopes the equations give at y + eps y' differ
// from those at y by eps y''.
TEST_F(RateJacobian, SecondDerivativeIsTheChangeOfTheSlopesAlongTheSolution) {
    for (DaeSystem system : allSystems) {
        const LinearResidual form = linearResidual(system, gridPointCount, coefficients);
        auto slopesAt = [&](const GridArray& y) {
            // y' that makes every differential row vanish; the inlet row has none.
            const GridArray atZero = residual(system, gridPointCount, y, GridArray{});
            GridArray slopes;
            // Each row reads atZero + bySlope * y' = 0. A contact row has bySlope = -1, so a
            // residual of 6 at y' = 0 gives a slope of 6.
            for (int i = 2; i <= gridPointCount; ++i) slopes(i) = -atZero(i) / form.bySlope(i);
            return slopes;
        };
        const GridArray y = madeUp(0.9, 2.1);
        const GridArray yp = slopesAt(y);
        const double eps = 1e-4;
        GridArray moved = y;
        for (int i = 1; i <= gridPointCount; ++i) moved(i) += eps * yp(i);
        const GridArray later = slopesAt(moved);
        const GridArray ypp = secondDerivative(form, yp);
        // The inlet row holds y at a constant, so its second derivative is exactly zero.
        EXPECT_EQ(ypp(1), 0.0) << daeSystemName(system);
        for (int i = 2; i <= gridPointCount; ++i) {
            // Linearity means eps adds no truncation error, but dividing by 1e-4 magnifies
            // rounding ten thousandfold, hence the looser 1e-6 below.
            const double expected = (later(i) - yp(i)) / eps;
            EXPECT_NEAR(ypp(i), expected, 1e-6 * (1.0 + std::abs(expected))) << daeSystemName(system) << ", i = " << i;
        }
    }
}

} // namespace
} // namespace flowchamber
