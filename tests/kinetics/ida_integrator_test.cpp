// SUNDIALS IDA behind the step-integrator interface, against the exact solution of one step.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/testing/exact_step_integrator.hpp>
#include <flowchamber/kinetics/ida_integrator.hpp>
#include "kinetics/landing_flux.hpp"

namespace flowchamber {
namespace {

constexpr DaeSystem allSystems[] = {DaeSystem::nearWall, DaeSystem::contact, DaeSystem::rolling};

// Agreement of two states, relative to each value, with a floor for values near zero.
::testing::AssertionResult agree(const GridArray& actual, const GridArray& expected, double relative) {
    double largest = 0.0;
    for (int i = 1; i <= gridPointCount; ++i) largest = std::max(largest, std::abs(expected(i)));
    for (int i = 1; i <= gridPointCount; ++i) {
        const double allowed = relative * std::max(std::abs(expected(i)), 1e-3 * largest);
        if (!(std::abs(actual(i) - expected(i)) <= allowed))
            return ::testing::AssertionFailure() << "point " << i << ": " << actual(i) << " against " << expected(i);
    }
    return ::testing::AssertionSuccess();
}

class IdaStep : public ::testing::Test {
protected:
    Conditions p = testing::exampleChamber();
    RateCoefficients coefficients = rateCoefficients(p);
    CouplingArrays coupling;
    ResidualContext context{p, coefficients, coupling};
    double dt = static_cast<double>(0.02f);

    // Exchange rates of a chamber some minutes into a run, varying along it.
    void madeUpCoupling() {
        coupling.Fland = landingFlux(p);
        for (int i = 1; i <= gridPointCount; ++i) {
            const double x = (i - 1) / 10.0;
            coupling.Y1c(i) = 1.0 + 0.8 * x - 0.3 * x * x;
            coupling.Ffr(i) = 4e-4 * (1.0 + x);
            coupling.Frf(i) = 1e-4 * (2.0 - x);
            coupling.Fra(i) = 2e-4 * x;
            coupling.Far(i) = 5e-5 * (1.0 + std::sin(3.0 * x));
            coupling.Fcc1(i) = 3e-3 * x * x;
            coupling.Fcc2(i) = 1e-4 * x;
            coupling.Fcc(i) = coupling.Fcc1(i) + coupling.Fcc2(i);
        }
    }
};

GridArray madeUpState(double level) {
    GridArray y;
    for (int i = 1; i <= gridPointCount; ++i) y(i) = level * (1.0 + 0.3 * std::sin(1.7 * i));
    return y;
}

TEST_F(IdaStep, FirstStepStartsFromAllZeroAndBringsTheInletToItsValue) {
    IdaIntegrator ida;
    testing::ExactStepIntegrator exact;
    coupling.Fland = landingFlux(p);
    for (DaeSystem system : allSystems) {
        GridArray y, yp, yExact, ypExact;
        double tau = 0.0;
        double tauExact = 0.0;
        const StepOutcome outcome = ida.integrateStep(system, context, tau, dt, y, yp);
        ASSERT_TRUE(outcome.succeeded) << daeSystemName(system) << ": " << outcome.failure;
        exact.integrateStep(system, context, tauExact, dt, yExact, ypExact);
        EXPECT_EQ(tau, dt) << daeSystemName(system);
        EXPECT_NEAR(y(1), system == DaeSystem::rolling ? 0.0 : 1.0, 1e-12) << daeSystemName(system);
        EXPECT_TRUE(agree(y, yExact, 1e-7)) << daeSystemName(system);
    }
    // The free bands fill from the inlet; no rolling cells exist without capture.
    GridArray y, yp;
    double tau = 0.0;
    ida.integrateStep(DaeSystem::nearWall, context, tau, dt, y, yp);
    EXPECT_GT(y(2), 0.0);
}

TEST_F(IdaStep, OneStepOfEverySystemAgreesWithTheExactStep) {
    madeUpCoupling();
    IdaIntegrator ida;
    testing::ExactStepIntegrator exact;
    for (DaeSystem system : allSystems) {
        for (double start : {0.0, 3.7}) {
            GridArray y = madeUpState(system == DaeSystem::rolling ? 0.2 : 0.9);
            y(1) = 0.6; // off its inlet value: the start is made consistent first
            GridArray yp = madeUpState(-5.0); // slopes that do not satisfy the equations
            GridArray yExact = y;
            GridArray ypExact = yp;
            double tau = start;
            double tauExact = start;
            const StepOutcome outcome = ida.integrateStep(system, context, tau, start + dt, y, yp);
            ASSERT_TRUE(outcome.succeeded) << daeSystemName(system) << ": " << outcome.failure;
            exact.integrateStep(system, context, tauExact, start + dt, yExact, ypExact);
            EXPECT_EQ(tau, start + dt) << daeSystemName(system);
            EXPECT_TRUE(agree(y, yExact, 1e-7)) << daeSystemName(system) << " from tau = " << start;
            EXPECT_TRUE(agree(yp, ypExact, 1e-5)) << daeSystemName(system) << " slopes from tau = " << start;
        }
    }
}

TEST_F(IdaStep, RunningOutOfInternalStepsDoesNotEndTheStepShort) {
    madeUpCoupling();
    IdaSettings settings;
    settings.maxInternalSteps = 2;
    IdaIntegrator ida(settings);
    testing::ExactStepIntegrator exact;
    GridArray y = madeUpState(0.9);
    GridArray yp;
    GridArray yExact = y;
    GridArray ypExact;
    double tau = 1.0;
    double tauExact = 1.0;
    const StepOutcome outcome = ida.integrateStep(DaeSystem::contact, context, tau, 1.0 + dt, y, yp);
    ASSERT_TRUE(outcome.succeeded) << outcome.failure;
    exact.integrateStep(DaeSystem::contact, context, tauExact, 1.0 + dt, yExact, ypExact);
    EXPECT_EQ(tau, 1.0 + dt);
    EXPECT_TRUE(agree(y, yExact, 1e-7));
    EXPECT_GT(ida.work().continuedCalls, 0);
}

TEST_F(IdaStep, NonFiniteEquationsFailWithTheIntegratorsOwnWords) {
    p.derived.shearRate = std::numeric_limits<double>::infinity();
    coefficients = rateCoefficients(p);
    IdaIntegrator ida;
    for (DaeSystem system : {DaeSystem::nearWall, DaeSystem::contact}) {
        GridArray y, yp;
        double tau = 0.0;
        const StepOutcome outcome = ida.integrateStep(system, context, tau, dt, y, yp);
        EXPECT_FALSE(outcome.succeeded) << daeSystemName(system);
        EXPECT_NE(outcome.failure.find("IDA_"), std::string::npos) << outcome.failure;
        EXPECT_NE(outcome.failure.find("not a finite number"), std::string::npos) << outcome.failure;
    }
    // The same integrator goes on to solve a sound problem afterwards.
    p = testing::exampleChamber();
    coefficients = rateCoefficients(p);
    GridArray y, yp;
    double tau = 0.0;
    EXPECT_TRUE(ida.integrateStep(DaeSystem::nearWall, context, tau, dt, y, yp).succeeded);
}

// A run whose exchange has blown up hands the next step densities whose rates overflow. IDA, left
// to choose its own first step for them, chose 0 and stopped with "tstop is behind current t",
// which blamed the stop time; the step now fails in words that name the overflow.
TEST_F(IdaStep, OverflowedRatesAtTheStartFailAsNonFiniteNotAsABadStopTime) {
    IdaIntegrator ida;
    for (const DaeSystem system : allSystems) {
        for (const double tau0 : {0.0, 0.92}) {
            coupling = CouplingArrays{};
            coupling.Fland = landingFlux(p);
            // Exchange rates beyond any number at one point, over densities that have grown huge.
            coupling.Fcc1(6) = coupling.Fcc2(6) = coupling.Fcc(6) = 1e308;
            coupling.Ffr(6) = 1e308;
            GridArray y = madeUpState(1e117), yp;
            double tau = tau0;
            const StepOutcome outcome = ida.integrateStep(system, context, tau, tau0 + dt, y, yp);
            ASSERT_FALSE(outcome.succeeded) << daeSystemName(system);
            EXPECT_EQ(outcome.failure.find("tstop"), std::string::npos) << outcome.failure;
            EXPECT_NE(outcome.failure.find("not a finite number"), std::string::npos) << outcome.failure;
        }
    }
}

// A step that would creep on with ever smaller internal steps gives up once it has spent its
// budget, however many solver calls that takes.
TEST_F(IdaStep, AStepGivesUpOnceItHasSpentItsInternalSteps) {
    coupling.Fland = landingFlux(p);
    struct Budget {
        long perCall, perTimeStep;
        bool enough;
    };
    for (const Budget budget : {Budget{10, 30, false}, Budget{7, 50, false}, Budget{10, 100000, true}}) {
        IdaSettings settings;
        settings.maxInternalSteps = budget.perCall;
        settings.maxStepsPerTimeStep = budget.perTimeStep;
        IdaIntegrator ida(settings);
        GridArray y, yp; // an empty chamber: its first step takes about a hundred internal steps
        double tau = 0.0;
        const StepOutcome outcome = ida.integrateStep(DaeSystem::nearWall, context, tau, dt, y, yp);
        EXPECT_EQ(outcome.succeeded, budget.enough) << budget.perTimeStep << ": " << outcome.failure;
        if (budget.enough) continue;
        EXPECT_NE(outcome.failure.find("IDA_TOO_MUCH_WORK"), std::string::npos) << outcome.failure;
        const long perCall = budget.perCall;
        const long spent = (budget.perTimeStep + perCall - 1) / perCall * perCall;
        EXPECT_NE(outcome.failure.find("in " + std::to_string(spent) + " internal steps"), std::string::npos)
            << outcome.failure;
    }
}

TEST_F(IdaStep, WorkIsCountedPerProblem) {
    IdaIntegrator ida;
    GridArray y, yp;
    double tau = 0.0;
    for (int step = 1; step <= 4; ++step) ASSERT_TRUE(ida.integrateStep(DaeSystem::nearWall, context, tau, tau + dt, y, yp).succeeded);
    const IntegratorWork work = ida.work();
    EXPECT_EQ(work.problems, 4);
    EXPECT_GE(work.internalSteps, 4);
    EXPECT_GT(work.residualEvaluations, work.internalSteps);
    EXPECT_EQ(work.continuedCalls, 0);
}

} // namespace
} // namespace flowchamber
