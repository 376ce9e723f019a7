// The refined equations' rolling cells against a plain implementation of the same steps written
// from the model guide's formulas: the exchanges formed point by point and carried on to each
// step's middle, the adherent cells moved by the trapezoidal rule, and the rolling cells' inlet
// layer kept as Y3 = V + V0 - B with V0's whole past kept and searched from the start, each band
// stepped by the dense reference integrator. It shares none of the
// library's layer, driver, update or step code; the landing flux in the second-order form is the
// library's (tested on its own). Measured, the two agree to 3.5e-14 of each kind's largest value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kinetics/exact_step_engine.hpp"
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/kinetics/rate_equations.hpp>
#include <flowchamber/model/densities.hpp>
#include <flowchamber/model/grid_points.hpp>
#include <flowchamber/testing/exact_step_integrator.hpp>
#include <flowchamber/testing/example_chamber.hpp>
#include "kinetics/landing_flux.hpp"

namespace flowchamber {
namespace {

struct Readings {
    std::vector<double> rolling, adherent; // per reading, positions x* = 0.1 ... 1
};

Readings referenceRun(const Conditions& p, const SweepPlan& plan, std::int32_t n, std::int32_t exchanges,
                      const std::vector<std::int32_t>& readAfter) {
    const RateCoefficients k = rateCoefficients(p);
    const double a = p.chamber.cellRadius, lm = p.chamber.microvilliLength, b = p.chamber.halfHeight;
    const double vs = p.derived.settlingVelocity, ur = p.flow.rollingVelocity, Cb = p.flow.inletConcentration;
    const double U2 = p.derived.contactBandVelocity, S = p.derived.shearRate;
    const RateConstants& r = p.rates;
    const double h = plan.outputStep / exchanges; // scaled time of one exchange (0.02 in single precision)
    const double seconds = h * 2.0 * b / vs; // the same in seconds
    const double pi = static_cast<double>(3.14f);
    const double R1 = static_cast<double>(0.947765f) * 4.0 * a * a * S * (a + pi * (a + lm) / 2.0);

    // The layer's rates (model guide, "Finer grids").
    const double c = 2.0 * b * ur / (vs * p.chamber.length);
    const double lambda = (2.0 * b / a) * ur * a * (r.Theta_rf + r.Theta_ra) / vs;
    const double bandScale = 2.0 * b / (2.0 * a * p.chamber.length * p.chamber.width * vs * Cb);
    const double nearWallAtInlet =
        1.0 + 2.25 * inletFluxBelow(3.0 * a + lm + 0.001 * a, p) * bandScale / (2.0 * b * (2.0 * a + lm) * S / (vs * p.chamber.length));
    const double mu = (2.0 * b / a) * a * r.Theta_cc * Cb * (R1 * nearWallAtInlet + 4.0 * a * lm * U2) / vs;
    const double kappa = lambda - mu;
    const double gIn = (2.0 * b / a) * U2 * lm * r.Theta_fr / vs;

    GridArray Y1(n), Y2(n), Y3(n), yp(n), Adh(n), Trm(n);
    CouplingArrays f(n);
    f.Fland = landingFlux(p, n, LandingForm::secondOrder);
    testing::ExactStepIntegrator dense;
    std::vector<double> pastV0 = {0.0}; // V0 at the end of every exchange so far
    double V0 = 0.0;
    auto V0At = [&](double t) {
        std::size_t j = 0;
        while (j + 1 < pastV0.size() && static_cast<double>(j + 1) * h <= t) ++j;
        if (j + 1 == pastV0.size()) return pastV0[j];
        return pastV0[j] + (pastV0[j + 1] - pastV0[j]) * (t - static_cast<double>(j) * h) / h;
    };
    auto correction = [&](int i, double tau) {
        const double lag = static_cast<double>(i - 1) / static_cast<double>(n - 1) / c;
        return tau > lag ? V0At(tau - lag) * std::exp(-kappa * lag) : 0.0;
    };

    Readings out;
    double tau = 0.0;
    std::size_t next = 0;
    CouplingArrays before = f;  // the exchanges at the last exchange's start
    double rateBefore = 0.0;    // V0's rate as formed there
    for (std::int32_t step = 1; step <= plan.timeStepCount; ++step) {
        for (std::int32_t e = 0; e < exchanges; ++e) {
            // Every exchange at the middle of the step: carried on by half its move over the step
            // before (none on the first step).
            const double half = tau > 0.0 ? 0.5 : 0.0;
            auto middle = [&](double now, double earlier) { return now + half * (now - earlier); };
            CouplingArrays m = f;
            for (int i = 1; i <= n; ++i) {
                m.Ffr(i) = middle(f.Ffr(i), before.Ffr(i));
                m.Frf(i) = middle(f.Frf(i), before.Frf(i));
                m.Fra(i) = middle(f.Fra(i), before.Fra(i));
                m.Far(i) = middle(f.Far(i), before.Far(i));
                m.Fcc1(i) = middle(f.Fcc1(i), before.Fcc1(i));
                m.Fcc2(i) = middle(f.Fcc2(i), before.Fcc2(i));
                m.Fcc(i) = m.Fcc1(i) + m.Fcc2(i);
            }
            before = f;
            const GridArray Y1AtStart = Y1, Y3AtStart = Y3;
            double t = tau;
            dense.integrateStep(DaeSystem::nearWall, ResidualContext{p, k, m}, t, tau + h, Y1, yp);
            // The contact band settles from the near-wall band's mean over the step.
            for (int i = 1; i <= n; ++i) m.Y1c(i) = 0.5 * (Y1AtStart(i) + Y1(i));
            t = tau;
            dense.integrateStep(DaeSystem::contact, ResidualContext{p, k, m}, t, tau + h, Y2, yp);
            // Rolling: V = Y3 - V0 + B, the forcing plus -kappa B - dV0/dtau at the middle, then back.
            GridArray V(n);
            for (int i = 2; i <= n; ++i) V(i) = Y3(i) - V0 + correction(i, tau);
            const double dx = 1.0 / static_cast<double>(n - 1);
            const double rateNow = gIn - kappa * V0 - c * (4.0 * V(2) - V(3)) / (2.0 * dx);
            const double rate = middle(rateNow, rateBefore);
            rateBefore = rateNow;
            for (int i = 2; i <= n; ++i)
                m.Far(i) += (-kappa * middle(correction(i, tau), correction(i, tau - h)) - rate) / k.C3;
            t = tau;
            dense.integrateStep(DaeSystem::rolling, ResidualContext{p, k, m}, t, tau + h, V, yp);
            V0 += rate * h;
            pastV0.push_back(V0);
            tau += h;
            for (int i = 2; i <= n; ++i) Y3(i) = V(i) + V0 - correction(i, tau);
            // The adherent cells by the trapezoidal rule, then every exchange from the step's end.
            for (int i = 1; i <= n; ++i) {
                const double adhesionRate = ur * a * r.Theta_ra / vs;
                const double losing = r.Theta_ar + p.derived.transmigrationRate;
                const double adherent = (Adh(i) + seconds * (0.5 * adhesionRate * (Y3AtStart(i) + Y3(i)) -
                                                             0.5 * losing * Adh(i))) /
                                        (1.0 + 0.5 * seconds * losing);
                Trm(i) += seconds * p.derived.transmigrationRate * 0.5 * (Adh(i) + adherent);
                Adh(i) = adherent;
                const double bound = vs * Adh(i) + a * Y3(i);
                const double free = 1.0 - a * a * Cb * pi / p.chamber.maxOccupiedFraction * bound;
                f.Y1c(i) = Y1(i);
                f.Ffr(i) = free * U2 * lm * r.Theta_fr / vs * Y2(i);
                f.Frf(i) = ur * a * r.Theta_rf / vs * Y3(i);
                f.Fra(i) = adhesionRate * Y3(i);
                f.Far(i) = r.Theta_ar * Adh(i);
                f.Fcc1(i) = free * r.Theta_cc / vs * bound * R1 * Cb * f.Y1c(i);
                f.Fcc2(i) = free * r.Theta_cc / vs * bound * 4.0 * a * lm * Cb * U2 * Y2(i);
                f.Fcc(i) = f.Fcc1(i) + f.Fcc2(i);
            }
        }
        if (next < readAfter.size() && readAfter[next] == step) {
            for (int g = 2; g <= reportedPositionCount; ++g) {
                const int i = gridPointAtPosition(g, n);
                out.rolling.push_back(rollingCellsPerCm2(p, Y3(i)));
                out.adherent.push_back(adherentCellsPerCm2(p, Adh(i)));
            }
            ++next;
        }
    }
    return out;
}

double largestOf(const std::vector<double>& v) {
    double largest = 0.0;
    for (double x : v) largest = std::max(largest, std::abs(x));
    return largest;
}

TEST(RollingLayer, TheRefinedRunIsThePlainImplementationOfItsSteps) {
    struct Case {
        std::int32_t n, exchanges;
        double shear, thetaFr, thetaCc, rollingUmPerS, totalTime;
    };
    // The front within the first segment, past grid points, past the outlet (then the past that
    // the outlet no longer needs is let go); and bound cells that breed bound cells (mu > lambda).
    const Case cases[] = {{21, 1, 4.0, 100.0, 0.002, 5.0, 300.0},
                          {41, 2, 2.0, 20.0, 0.002, 5.0, 300.0},
                          {21, 2, 2.0, 20.0, 0.002, 200.0, 600.0},
                          {21, 1, 4.0, 100.0, 0.008, 5.0, 300.0},
                          {11, 1, 0.5, 50.0, 0.002, 5.0, 300.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " points, " + std::to_string(c.exchanges) + " exchanges, " +
                     std::to_string(c.shear) + " dyn/cm^2, Theta_fr " + std::to_string(c.thetaFr) + ", Theta_cc " +
                     std::to_string(c.thetaCc) + ", " + std::to_string(c.rollingUmPerS) + " um/s, " +
                     std::to_string(c.totalTime) + " s");
        PointRequest request;
        request.conditions = testing::exampleChamber(testing::FlowInputs{c.shear, c.rollingUmPerS, 1.0});
        request.conditions.rates = RateConstants{c.thetaFr, 500.0, c.thetaCc, 0.001, 50.0, false, 0.0};
        SweepPlan plan = testing::fixedRatePlan();
        testing::setDuration(request.conditions, plan, c.totalTime, 600.0);
        for (int j = 1; j <= 10; ++j) request.steps.push_back(j * (plan.timeStepCount / 10));
        for (int g = 2; g <= reportedPositionCount; ++g) request.positions.push_back(g);
        request.gridPoints = c.n;
        request.couplingSteps = c.exchanges;
        request.landing = LandingForm::secondOrder;
        ExactStepEngine engine;
        const PointResult got = runPoint(request, engine);
        ASSERT_TRUE(got.ok());
        const Readings want = referenceRun(request.conditions, plan, c.n, c.exchanges, request.steps);
        const std::vector<double>* wanted[] = {&want.rolling, &want.adherent};
        for (std::size_t s = 0; s < 2; ++s) {
            const std::vector<double>& have = got.densities[s];
            ASSERT_EQ(have.size(), wanted[s]->size());
            const double scale = largestOf(*wanted[s]);
            EXPECT_GT(scale, 1.0);
            double apart = 0.0;
            for (std::size_t k = 0; k < have.size(); ++k) apart = std::max(apart, std::abs(have[k] - (*wanted[s])[k]) / scale);
            EXPECT_LT(apart, 1e-12) << (s == 0 ? "rolling" : "adherent");
        }
    }
}

} // namespace
} // namespace flowchamber
