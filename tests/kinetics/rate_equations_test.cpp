// The residuals of the three transport equations: the slope stencil, the inlet rows, the sign
// and size of every exchange term.
#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/kinetics/rate_equations.hpp>

namespace flowchamber {
namespace {

using Values = std::array<double, gridPointCount>;

class RateEquations : public ::testing::Test {
protected:
    Conditions p = testing::exampleChamber();
    RateCoefficients coefficients = rateCoefficients(p);
    CouplingArrays coupling;
    ResidualContext context{p, coefficients, coupling};

    Values residual(ResidualFunction f, int n, const Values& y, const Values& yp, double tau = 0.0) const {
        Values g;
        g.fill(-999.0);
        f(n, tau, y.data(), yp.data(), g.data(), context);
        return g;
    }
};

Values profile(int n, const std::function<double(double)>& shape) {
    Values y{};
    for (int i = 1; i <= n; ++i) y[static_cast<std::size_t>(i - 1)] = shape(static_cast<double>(i - 1) / (n - 1));
    return y;
}

// With no coupling and y' = 0 the contact residual is the carriage term A2 D(i) alone, so it
// shows the slope stencil.
TEST_F(RateEquations, SlopeAlongTheChamberIsExactForQuadraticProfiles) {
    const double A2 = coefficients.A2;
    const Values zero{};
    struct Case {
        int n;
        std::function<double(double)> shape;
        std::function<double(double)> slope;
    };
    const Case cases[] = {
        {3, [](double) { return 0.7; }, [](double) { return 0.0; }},
        {11, [](double) { return 0.7; }, [](double) { return 0.0; }},
        {3, [](double x) { return 2.5 * x; }, [](double) { return 2.5; }},
        {11, [](double x) { return 1.0 - 0.4 * x; }, [](double) { return -0.4; }},
        {11, [](double x) { return x * x; }, [](double x) { return 2.0 * x; }},
        {5, [](double x) { return 3.0 * x * x - x; }, [](double x) { return 6.0 * x - 1.0; }},
    };
    for (const Case& c : cases) {
        const Values g = residual(contactResidual, c.n, profile(c.n, c.shape), zero);
        for (int i = 2; i <= c.n; ++i) {
            const double x = static_cast<double>(i - 1) / (c.n - 1);
            EXPECT_NEAR(g[static_cast<std::size_t>(i - 1)] / A2, c.slope(x), 1e-12) << "n = " << c.n << ", i = " << i;
        }
    }
}

TEST_F(RateEquations, ThreePointStencilLooksBackTowardTheInlet) {
    // n = 3, h = 1/2: D(2) = y3 - y1 and D(3) = 3 y3 + y1 - 4 y2.
    const Values y{0.2, 0.9, 0.5};
    const Values g = residual(contactResidual, 3, y, Values{});
    EXPECT_NEAR(g[1], coefficients.A2 * (0.5 - 0.2), 1e-12);
    EXPECT_NEAR(g[2], coefficients.A2 * (3 * 0.5 + 0.2 - 4 * 0.9), 1e-12);
    EXPECT_EQ(g[3], -999.0) << "rows beyond n are not written";
}

TEST_F(RateEquations, InletRowsHoldTheInletValueWhateverTheSlopesAndCoupling) {
    const Values y{0.25, 1.0, 2.0, 0.5, 0.1, 0.3, 0.2, 0.7, 0.8, 0.9, 1.1};
    Values yp;
    yp.fill(5.0);
    for (GridArray* a : {&coupling.Fland, &coupling.Y1c, &coupling.Ffr, &coupling.Frf, &coupling.Fra, &coupling.Far,
                         &coupling.Fcc1, &coupling.Fcc2, &coupling.Fcc})
        a->fill(3.0);
    EXPECT_EQ(residual(nearWallResidual, 11, y, yp)[0], 1.0 - 0.25);
    EXPECT_EQ(residual(contactResidual, 11, y, yp)[0], 1.0 - 0.25);
    EXPECT_EQ(residual(rollingResidual, 11, y, yp)[0], 0.25);
}

TEST_F(RateEquations, UniformBandsWithoutCoupling) {
    Values ones;
    ones.fill(1.0);
    Values yp{};
    for (int i = 0; i < 11; ++i) yp[static_cast<std::size_t>(i)] = 0.1 * i;
    const double a = p.chamber.cellRadius;
    const double lm = p.chamber.microvilliLength;
    // The near-wall band drains into the contact band at K vs, K = lm / (a + lm).
    const double drain = -(p.chamber.halfHeight / a) * (lm / (a + lm));
    const Values nearWall = residual(nearWallResidual, 11, ones, yp);
    const Values contact = residual(contactResidual, 11, ones, yp);
    const Values rolling = residual(rollingResidual, 11, Values{}, yp);
    for (std::size_t i = 1; i < 11; ++i) {
        EXPECT_NEAR(nearWall[i], drain - yp[i], 1e-12 * std::abs(drain)) << "i = " << i + 1;
        EXPECT_EQ(contact[i], -yp[i]) << "i = " << i + 1;
        EXPECT_EQ(rolling[i], yp[i]) << "i = " << i + 1;
    }
    EXPECT_EQ(rolling[0], 0.0);
}

TEST_F(RateEquations, EachBandIsCarriedAtTheFlowSpeedOfItsMidHeight) {
    // A profile rising by 1 over the chamber, in scaled time tau = t vs / 2b: the carriage term
    // is -(u 2b) / (vs L) for the band speed u.
    const Values rising = profile(11, [](double x) { return x; });
    const Values ones = profile(11, [](double) { return 1.0; });
    const Values zero{};
    const double scale = 2.0 * p.chamber.halfHeight / (p.derived.settlingVelocity * p.chamber.length);
    const double nearWallSpeed = (2.0 * p.chamber.cellRadius + p.chamber.microvilliLength) * p.derived.shearRate;
    // The near-wall band also drains in proportion to y; take that part off with a uniform band.
    const Values nearWallRising = residual(nearWallResidual, 11, rising, zero);
    const Values nearWallUniform = residual(nearWallResidual, 11, ones, zero);
    const Values contact = residual(contactResidual, 11, rising, zero);
    const Values rolling = residual(rollingResidual, 11, rising, zero);
    for (std::size_t i = 1; i < 11; ++i) {
        const double x = static_cast<double>(i) / 10.0;
        EXPECT_NEAR(nearWallRising[i] - nearWallUniform[i] * x, -nearWallSpeed * scale, 1e-9) << "i = " << i + 1;
        EXPECT_NEAR(contact[i], -p.derived.contactBandVelocity * scale, 1e-9) << "i = " << i + 1;
        EXPECT_NEAR(rolling[i], p.flow.rollingVelocity * scale, 1e-12) << "i = " << i + 1;
    }
}

// Each coupling array enters only its own row, with the sign of a gain or a loss of the
// population and the scale of its band: thickness 2a (near-wall), lm (contact), the rolling
// density scale a.
TEST_F(RateEquations, ExchangeTermsHaveTheirSignAndScale) {
    const double a = p.chamber.cellRadius;
    const double lm = p.chamber.microvilliLength;
    const double b = p.chamber.halfHeight;
    const double K = lm / (a + lm);
    const double landingScale = 10.0 * 2.0 * b / (2.0 * a * p.chamber.length * p.chamber.width * p.derived.settlingVelocity * p.flow.inletConcentration);
    struct Case {
        std::string name;
        ResidualFunction residual;
        GridArray CouplingArrays::*array;
        double gainPerUnit; // change of y' per unit of the array
    };
    const Case cases[] = {
        {"near-wall Fland", nearWallResidual, &CouplingArrays::Fland, landingScale},
        {"near-wall Fcc1", nearWallResidual, &CouplingArrays::Fcc1, -b / a},
        {"contact Y1c", contactResidual, &CouplingArrays::Y1c, K * 2.0 * b / lm},
        {"contact Ffr", contactResidual, &CouplingArrays::Ffr, -2.0 * b / lm},
        {"contact Fcc2", contactResidual, &CouplingArrays::Fcc2, -2.0 * b / lm},
        {"contact Frf", contactResidual, &CouplingArrays::Frf, 2.0 * b / lm},
        {"rolling Ffr", rollingResidual, &CouplingArrays::Ffr, 2.0 * b / a},
        {"rolling Fcc", rollingResidual, &CouplingArrays::Fcc, 2.0 * b / a},
        {"rolling Frf", rollingResidual, &CouplingArrays::Frf, -2.0 * b / a},
        {"rolling Fra", rollingResidual, &CouplingArrays::Fra, -2.0 * b / a},
        {"rolling Far", rollingResidual, &CouplingArrays::Far, 2.0 * b / a},
    };
    const Values zero{};
    for (const Case& c : cases) {
        coupling = CouplingArrays{};
        const Values base = residual(c.residual, 11, zero, zero);
        const int point = 7;
        (coupling.*c.array)(point) = 0.37;
        const Values g = residual(c.residual, 11, zero, zero);
        // Rows solved as f - y' = 0 change by +gain; the rolling rows, yp - f = 0, by -gain.
        const double sign = c.residual == rollingResidual ? -1.0 : 1.0;
        for (int i = 1; i <= 11; ++i) {
            const double change = g[static_cast<std::size_t>(i - 1)] - base[static_cast<std::size_t>(i - 1)];
            const double expected = i == point ? sign * 0.37 * c.gainPerUnit : 0.0;
            EXPECT_NEAR(change, expected, 1e-12 * std::abs(0.37 * c.gainPerUnit)) << c.name << ", i = " << i;
        }
    }
}

TEST_F(RateEquations, ResidualsDoNotDependOnTime) {
    const Values y{1.0, 0.8, 0.6, 0.5, 0.45, 0.4, 0.3, 0.2, 0.1, 0.05, 0.0};
    const Values yp{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    coupling.Fland.fill(2.0);
    coupling.Ffr.fill(0.01);
    for (ResidualFunction f : {nearWallResidual, contactResidual, rollingResidual})
        EXPECT_EQ(residual(f, 11, y, yp, 0.0), residual(f, 11, y, yp, 42.5));
}

} // namespace
} // namespace flowchamber
