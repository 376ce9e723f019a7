// The sweep and integration driver: the order of the three integrations and the coupling they
// see, the explicit update of adherent and transmigrated cells, the integrator-failure stop, and a
// whole sweep driven by IDA against the same sweep driven by exact steps.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/testing/exact_step_integrator.hpp>
#include <flowchamber/kinetics/ida_integrator.hpp>
#include "kinetics/landing_flux.hpp"
#include "classic/computation.hpp"
#include <flowchamber/textio/fatal_stop.hpp>

namespace flowchamber {
namespace {

using testing::exampleChamber;

// One integrator call as the driver made it.
struct Call {
    DaeSystem system;
    double tau;
    double tout;
    GridArray yIn, ypIn, yOut;
    CouplingArrays coupling;
};

// Passes every call on to another integrator and keeps a record of it.
class RecordingIntegrator final : public DaeIntegrator {
public:
    explicit RecordingIntegrator(DaeIntegrator& inner) : inner_(inner) {}
    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override {
        Call call{system, tau, tout, y, yp, {}, context.coupling};
        const StepOutcome outcome = inner_.integrateStep(system, context, tau, tout, y, yp);
        call.yOut = y;
        calls.push_back(call);
        return outcome;
    }
    std::vector<Call> calls;

private:
    DaeIntegrator& inner_;
};

// Holds each population at a prescribed uniform level, so that the explicit update can be
// followed by hand.
class PrescribedIntegrator final : public DaeIntegrator {
public:
    double nearWall = 1.0, contact = 0.5, rolling = 0.8;
    StepOutcome integrateStep(DaeSystem system, const ResidualContext&, double& tau, double tout, GridArray& y,
                              GridArray& yp) override {
        const double level = system == DaeSystem::nearWall ? nearWall : system == DaeSystem::contact ? contact : rolling;
        y.fill(level);
        yp.fill(0.0);
        tau = tout;
        return StepOutcome{};
    }
};

// Fails one chosen call with a message of its own.
class FailingIntegrator final : public DaeIntegrator {
public:
    int failAtCall = 0;
    int calls = 0;
    StepOutcome integrateStep(DaeSystem, const ResidualContext&, double& tau, double tout, GridArray&,
                              GridArray&) override {
        if (++calls == failAtCall) return StepOutcome{false, "SOLVER_GAVE_UP: test failure"};
        tau = tout;
        return StepOutcome{};
    }
};

std::string lastLine(const std::string& text) {
    std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.find_last_of('\n') + 1);
}

class SweepDriver : public ::testing::Test {
protected:
    Conditions params = exampleChamber();
    SweepPlan plan = testing::fixedRatePlan();
    ResultTables tables;
    std::ostringstream screen;
    double dt = static_cast<double>(0.02f);

    SweepDriver() {
        params.rates.Theta_fr = 20.0;
        params.rates.Theta_ra = 100.0;
        params.rates.Theta_cc = 0.002;
        params.rates.Theta_ar = 0.001;
        params.rates.Theta_rf = 20.0;
    }
    // Seconds of one time step.
    double stepSeconds() const { return dt * 2.0 * params.chamber.halfHeight / params.derived.settlingVelocity; }
};

TEST_F(SweepDriver, EachStepIntegratesNearWallThenContactThenRollingOverOneOutputStep) {
    testing::setDuration(params, plan, 10.0, 0.0);
    ASSERT_EQ(plan.timeStepCount, 6);
    testing::ExactStepIntegrator exact;
    RecordingIntegrator recorder(exact);
    computeTables(params, plan, tables, screen, recorder);

    ASSERT_EQ(recorder.calls.size(), 3u * 6u);
    const GridArray landing = landingFlux(params);
    const DaeSystem order[] = {DaeSystem::nearWall, DaeSystem::contact, DaeSystem::rolling};
    for (std::size_t k = 0; k < recorder.calls.size(); ++k) {
        const Call& call = recorder.calls[k];
        const double step = static_cast<double>(k / 3);
        EXPECT_EQ(call.system, order[k % 3]) << "call " << k;
        EXPECT_NEAR(call.tau, step * dt, 1e-12) << "call " << k;
        EXPECT_EQ(call.tout, dt + call.tau) << "call " << k;
        EXPECT_EQ(call.coupling.Fland.values, landing.values);
        if (k >= 3) {
            EXPECT_EQ(call.yIn.values, recorder.calls[k - 3].yOut.values) << "each step goes on from the last";
        }
    }
    // The contact band settles in from the near-wall band of the same step.
    for (std::size_t k = 1; k < recorder.calls.size(); k += 3)
        EXPECT_EQ(recorder.calls[k].coupling.Y1c.values, recorder.calls[k - 1].yOut.values);
    // The first step starts from an empty chamber with no exchange between the populations.
    for (std::size_t k = 0; k < 3; ++k) {
        const Call& call = recorder.calls[k];
        for (int i = 1; i <= gridPointCount; ++i) {
            EXPECT_EQ(call.yIn(i), 0.0);
            EXPECT_EQ(call.ypIn(i), 0.0);
            EXPECT_EQ(call.coupling.Ffr(i) + call.coupling.Fcc1(i) + call.coupling.Fcc2(i) + call.coupling.Fra(i), 0.0);
        }
    }
    EXPECT_EQ(recorder.calls[0].yOut(1), 1.0);
    EXPECT_EQ(recorder.calls[1].yOut(1), 1.0);
    EXPECT_EQ(lastLine(screen.str()), " DONE");
}

TEST_F(SweepDriver, EverySweepPointStartsFromAnEmptyChamber) {
    testing::setDuration(params, plan, 5.0, 0.0);
    plan.sweep(RateConstant::ra) = RateSweep{50.0, 2};
    plan.sweep(RateConstant::rf) = RateSweep{10.0, 2};
    testing::ExactStepIntegrator exact;
    RecordingIntegrator recorder(exact);
    computeTables(params, plan, tables, screen, recorder);
    const std::size_t callsPerPoint = 3u * static_cast<std::size_t>(plan.timeStepCount);
    ASSERT_EQ(recorder.calls.size(), 4u * callsPerPoint);
    for (std::size_t start = 0; start < recorder.calls.size(); start += callsPerPoint) {
        const Call& first = recorder.calls[start];
        EXPECT_EQ(first.tau, 0.0);
        for (int i = 1; i <= gridPointCount; ++i) EXPECT_EQ(first.yIn(i), 0.0) << "call " << start;
        EXPECT_EQ(recorder.calls[start + 2].coupling.Fra.values, GridArray{}.values) << "call " << start;
    }
}

TEST_F(SweepDriver, AdherentAndTransmigratedCellsFollowTheRatesOfTheStep) {
    // One step: rolling cells become adherent at Theta_ra ur per second; nothing transmigrates yet.
    testing::setDuration(params, plan, 0.5, 100.0);
    ASSERT_EQ(plan.timeStepCount, 1);
    PrescribedIntegrator prescribed;
    computeTables(params, plan, tables, screen, prescribed);
    const double rollingDensity = params.flow.inletConcentration * params.chamber.cellRadius * prescribed.rolling; // cells/m^2
    const double adhered = params.rates.Theta_ra * params.flow.rollingVelocity * rollingDensity * stepSeconds();
    EXPECT_NEAR(tables.rolling(1, 1), rollingDensity * 1e-4, 1e-9 * rollingDensity * 1e-4);
    EXPECT_NEAR(tables.adherent(1, 1), adhered * 1e-4, 1e-9 * adhered * 1e-4);
    EXPECT_EQ(tables.transmigrated(1, 1), 0.0);

    // Three steps: the adherent cells of earlier steps transmigrate or resume rolling, and the
    // transmigrated cells accumulate.
    testing::setDuration(params, plan, 3.5, 100.0);
    ASSERT_EQ(plan.timeStepCount, 3);
    computeTables(params, plan, tables, screen, prescribed);
    const double leavingRate = params.rates.Theta_ar + params.derived.transmigrationRate;
    double adherent = 0.0;
    double transmigrated = 0.0;
    for (int step = 1; step <= 3; ++step) {
        const double gone = params.derived.transmigrationRate * adherent * stepSeconds();
        adherent += adhered - leavingRate * adherent * stepSeconds();
        transmigrated += gone;
    }
    EXPECT_NEAR(tables.adherent(1, 1), adherent * 1e-4, 1e-9 * adherent * 1e-4);
    EXPECT_NEAR(tables.transmigrated(1, 1), transmigrated * 1e-4, 1e-9 * transmigrated * 1e-4);
}

TEST_F(SweepDriver, CaptureIsDampedByTheFloorThatBoundCellsAlreadyCover) {
    // Enough bound cells after one step that the two ways of counting the free floor differ.
    params.rates.Theta_ra = 1e5;
    testing::setDuration(params, plan, 2.0, 0.0);
    PrescribedIntegrator prescribed;
    prescribed.rolling = 50.0;
    RecordingIntegrator recorder(prescribed);
    computeTables(params, plan, tables, screen, recorder);
    const CouplingArrays& seen = recorder.calls[5].coupling; // rolling system, second step
    const double a = params.chamber.cellRadius;
    const double Cb = params.flow.inletConcentration;
    const double vs = params.derived.settlingVelocity;
    const double cellArea = 3.14 * a * a;
    const double rollingDensity = Cb * a * prescribed.rolling;
    const double adherentDensity = params.rates.Theta_ra * params.flow.rollingVelocity * rollingDensity * stepSeconds();
    // Capture into rolling sees the floor before the step's new adherent cells ...
    const double freeBefore = 1.0 - cellArea * rollingDensity / params.chamber.maxOccupiedFraction;
    const double contactFlux = params.derived.contactBandVelocity * params.chamber.microvilliLength * Cb * prescribed.contact;
    EXPECT_NEAR(seen.Ffr(6) * Cb * vs, params.rates.Theta_fr * contactFlux * freeBefore, 1e-6 * seen.Ffr(6) * Cb * vs);
    // ... capture by bound cells sees them.
    const double freeAfter = 1.0 - cellArea * (rollingDensity + adherentDensity) / params.chamber.maxOccupiedFraction;
    ASSERT_LT(freeAfter, freeBefore - 1e-4);
    const double contactCollisions = (rollingDensity + adherentDensity) * 4.0 * params.chamber.microvilliLength * a *
                                     Cb * prescribed.contact * params.derived.contactBandVelocity;
    EXPECT_NEAR(seen.Fcc2(6) * Cb * vs, params.rates.Theta_cc * contactCollisions * freeAfter, 1e-6 * seen.Fcc2(6) * Cb * vs);
    EXPECT_EQ(seen.Fcc(6), seen.Fcc1(6) + seen.Fcc2(6));
    EXPECT_GT(seen.Fcc1(6), seen.Fcc2(6)) << "the thicker near-wall band meets more bound cells";
}

TEST_F(SweepDriver, WithoutCaptureNoCellEverRollsOrAdheres) {
    params.rates.Theta_fr = 0.0;
    params.rates.Theta_cc = 0.0;
    testing::setDuration(params, plan, 30.0, 0.0);
    testing::sweepRate(plan, RateConstant::ra, 50.0);
    testing::sweepRate(plan, RateConstant::ar, 0.01);
    IdaIntegrator ida;
    computeTables(params, plan, tables, screen, ida);
    for (int r = 1; r <= tableSize; ++r)
        for (int c = 1; c <= tableSize; ++c) {
            EXPECT_EQ(tables.rolling(r, c), 0.0);
            EXPECT_EQ(tables.adherent(r, c), 0.0);
            EXPECT_EQ(tables.transmigrated(r, c), 0.0);
        }
    EXPECT_EQ(lastLine(screen.str()), " DONE");
}

TEST_F(SweepDriver, AnIntegratorFailureStopsTheRunNamingThePointStepAndSystem) {
    testing::setDuration(params, plan, 10.0, 0.0);
    FailingIntegrator failing;
    failing.failAtCall = 3 * 2 + 2; // the contact system in the third step
    try {
        computeTables(params, plan, tables, screen, failing);
        FAIL() << "the run went on";
    } catch (const FatalStop& stop) {
        const std::string what = stop.what();
        for (const char* part : {"Theta_fr=20", "Theta_ra=100", "Theta_cc=0.002", "Theta_ar=0.001", "Theta_rf=20",
                                 "time step 3 of 6", "contact system", "SOLVER_GAVE_UP: test failure"})
            EXPECT_NE(what.find(part), std::string::npos) << part << " missing in: " << what;
    }
    EXPECT_EQ(failing.calls, 8);
    EXPECT_EQ(screen.str().find("DONE"), std::string::npos);
}

TEST_F(SweepDriver, AnInfiniteShearRateStopsTheRunWithIdasOwnMessage) {
    params.derived.shearRate = std::numeric_limits<double>::infinity();
    params.derived.contactBandVelocity = std::numeric_limits<double>::infinity();
    testing::setDuration(params, plan, 10.0, 0.0);
    try {
        computeTables(params, plan, tables, screen);
        FAIL() << "the run went on";
    } catch (const FatalStop& stop) {
        const std::string what = stop.what();
        for (const char* part : {"Theta_fr=20", "time step 1 of 6", "near-wall system", "IDA_", "not a finite number"})
            EXPECT_NE(what.find(part), std::string::npos) << part << " missing in: " << what;
    }
}

// The run of examples/fr_ra.answers: the example chamber, Theta_fr and Theta_ra swept over 300 s
// of flow with transmigration. IDA and exact steps must give the same tables.
TEST_F(SweepDriver, WholeSweepWithIdaAgreesWithExactSteps) {
    params.rates.Theta_fr = 5.0;
    params.rates.Theta_ra = 100.0;
    params.rates.Theta_rf = 50.0;
    testing::setDuration(params, plan, 300.0, 600.0);
    testing::sweepRate(plan, RateConstant::fr, 5.0);
    testing::sweepRate(plan, RateConstant::ra, 100.0);
    ResultTables reference;
    testing::ExactStepIntegrator exact;
    computeTables(params, plan, reference, screen, exact);
    IdaIntegrator ida;
    computeTables(params, plan, tables, screen, ida);

    double largestRelative = 0.0;
    for (const auto& [table, expected] : {std::pair{&tables.rolling, &reference.rolling},
                                          std::pair{&tables.adherent, &reference.adherent},
                                          std::pair{&tables.transmigrated, &reference.transmigrated}})
        for (int r = 1; r <= tableSize; ++r)
            for (int c = 1; c <= tableSize; ++c) {
                const double want = (*expected)(r, c);
                const double got = (*table)(r, c);
                ASSERT_GT(want, 0.0);
                EXPECT_TRUE(std::abs(got - want) <= std::max(1e-5 * std::abs(want), 1e-3))
                    << "cell (" << r << ", " << c << "): " << got << " against " << want;
                largestRelative = std::max(largestRelative, std::abs(got - want) / want);
            }
    EXPECT_EQ(tables.rowValues.values, reference.rowValues.values);
    EXPECT_EQ(tables.columnValues.values, reference.columnValues.values);
    // The sweep spans realistic densities: hundreds to thousands of cells/cm^2.
    EXPECT_GT(reference.rolling(10, 10), 1000.0);
    EXPECT_GT(reference.adherent(10, 10), 300.0);
    std::cout << "largest relative deviation of IDA from exact steps: " << largestRelative << "\n";
}

// An hour of flow: the errors IDA leaves in each of 2149 time steps add up in the rolling and
// adherent cells, which gather over the whole run. The pair t, x shows every recorded time at ten
// places along the chamber, the inlet side included, where the front is steepest.
TEST_F(SweepDriver, AnHourOfFlowWithIdaStaysWithinTheAccuracyOfTheTables) {
    params.rates.Theta_fr = 50.0;
    params.rates.Theta_ar = 0.1;
    testing::setDuration(params, plan, 3600.0, 600.0);
    plan.swept.add(SweepVariable::time);
    plan.swept.add(SweepVariable::position);
    ResultTables reference;
    testing::ExactStepIntegrator exact;
    computeTables(params, plan, reference, screen, exact);
    IdaIntegrator ida;
    computeTables(params, plan, tables, screen, ida);
    for (const auto& [table, expected] : {std::pair{&tables.rolling, &reference.rolling},
                                          std::pair{&tables.adherent, &reference.adherent},
                                          std::pair{&tables.transmigrated, &reference.transmigrated}})
        for (int r = 1; r <= tableSize; ++r)
            for (int c = 1; c <= tableSize; ++c) {
                const double want = (*expected)(r, c);
                const double got = (*table)(r, c);
                ASSERT_GT(want, 0.0);
                EXPECT_TRUE(std::abs(got - want) <= std::max(1e-5 * std::abs(want), 1e-3))
                    << "cell (" << r << ", " << c << "): " << got << " against " << want;
            }
    EXPECT_GT(reference.adherent(10, 10), 100.0) << "cells have gathered on the floor";
}

} // namespace
} // namespace flowchamber
