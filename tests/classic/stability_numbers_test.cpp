// The stability numbers against what the exchange between the populations really does: a sweep
// point of the example chamber, every time step solved exactly, watched step by step. Below 1 no
// population goes negative; between 1 and 2 the change of the contact band reverses from step to
// step (a zig-zag that dies down); above 2 the populations alternate in sign and blow up.
#include <algorithm>
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include <flowchamber/model/sweep_plan.hpp>
#include "classic/computation.hpp"
#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/testing/exact_step_integrator.hpp>
#include <flowchamber/model/stability_numbers.hpp>
#include <flowchamber/textio/fatal_stop.hpp>

namespace flowchamber {
namespace {

// Counts, for one system at the centre of the chamber, the longest run of time steps whose change
// reverses the change before it (each well above round-off), and the lowest value seen.
class ReversalProbe final : public DaeIntegrator {
public:
    explicit ReversalProbe(DaeSystem watched) : watched_(watched) {}

    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override {
        const StepOutcome outcome = exact_.integrateStep(system, context, tau, tout, y, yp);
        if (system != watched_) return outcome;
        for (int i = 2; i <= gridPointCount; ++i) lowest = std::min(lowest, y(i));
        const double value = y(6);
        const double change = value - last_;
        const bool reverses = change * lastChange_ < 0.0 && std::abs(change) > 1e-9 * std::abs(value);
        run_ = reverses ? run_ + 1 : 0;
        longestReversals = std::max(longestReversals, run_);
        lastChange_ = change;
        last_ = value;
        return outcome;
    }

    int longestReversals = 0;
    double lowest = 0.0;

private:
    DaeSystem watched_;
    testing::ExactStepIntegrator exact_;
    double last_ = 0.0, lastChange_ = 0.0;
    int run_ = 0;
};

ExchangeInputs inputsOf(const Conditions& p, const SweepPlan& plan) {
    ExchangeInputs in;
    in.cellRadius = p.chamber.cellRadius;
    in.microvilliLength = p.chamber.microvilliLength;
    in.shearRate = p.derived.shearRate;
    in.contactBandVelocity = p.derived.contactBandVelocity;
    in.rollingVelocity = p.flow.rollingVelocity;
    in.maxOccupiedFraction = p.chamber.maxOccupiedFraction;
    in.transmigrationRate = p.derived.transmigrationRate;
    in.stepSeconds = plan.outputStep * 2.0 * p.chamber.halfHeight / p.derived.settlingVelocity;
    return in;
}

enum class Expect { sound, zigzag, blowsUp };

struct NumberCase {
    const char* name;
    double shearStress;  // dyn/cm^2
    RateConstant rate;   // the constant set to give `number`
    double number;       // the stability number it is set to
    DaeSystem watched;   // the population whose stepping shows it
    Expect expect;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class StabilityNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(StabilityNumber, SaysWhenTheExplicitExchangeReversesAndWhenItBlowsUp) {
    const NumberCase& c = GetParam();
    Conditions p = testing::exampleChamber({c.shearStress, 5.0, 1.0});
    p.rates.Theta_fr = 20.0;
    p.rates.Theta_ra = 100.0;
    p.rates.Theta_cc = 0.0;
    p.rates.Theta_ar = 0.001;
    p.rates.Theta_rf = 20.0;
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(p, plan, 120.0, 0.0);
    const ExchangeInputs in = inputsOf(p, plan);
    // Each number is proportional to its constant: the value that gives the wanted number.
    switch (c.rate) {
    case RateConstant::fr: p.rates.Theta_fr = c.number / captureIntoRollingNumber(in, 1.0); break;
    case RateConstant::ar: p.rates.Theta_ar = c.number / adherentReleaseNumber(in, 1.0); break;
    default: p.rates.Theta_ra = c.number / rollingLossNumber(in, 1.0, 0.0) - p.rates.Theta_rf; break;
    }
    ReversalProbe probe(c.watched);
    ResultTables tables;
    std::ostringstream screen;
    try {
        computeTables(p, plan, tables, screen, probe);
    } catch (const FatalStop&) {
        // A run that blows up far enough stops; what it did until then is what counts.
    }
    const double rolling = tables.rolling(1, 1), adherent = tables.adherent(1, 1);
    switch (c.expect) {
    case Expect::sound:
        EXPECT_GE(probe.lowest, -1e-9);
        EXPECT_TRUE(std::isfinite(rolling + adherent));
        EXPECT_GE(std::min(rolling, adherent), 0.0);
        break;
    case Expect::zigzag:
        EXPECT_GE(probe.longestReversals, 5);
        break;
    case Expect::blowsUp:
        EXPECT_LT(probe.lowest, -1.0);
        EXPECT_GE(probe.longestReversals, 5);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ExampleChamber, StabilityNumber,
    ::testing::Values(
        NumberCase{"capture_0_8", 2.0, RateConstant::fr, 0.8, DaeSystem::contact, Expect::sound},
        NumberCase{"capture_1_6", 2.0, RateConstant::fr, 1.6, DaeSystem::contact, Expect::zigzag},
        NumberCase{"capture_2_5", 2.0, RateConstant::fr, 2.5, DaeSystem::contact, Expect::blowsUp},
        NumberCase{"capture_0_8_at_20_dyn", 20.0, RateConstant::fr, 0.8, DaeSystem::contact, Expect::sound},
        NumberCase{"capture_2_5_at_20_dyn", 20.0, RateConstant::fr, 2.5, DaeSystem::contact, Expect::blowsUp},
        NumberCase{"release_0_95", 2.0, RateConstant::ar, 0.95, DaeSystem::rolling, Expect::sound},
        NumberCase{"release_2_5", 2.0, RateConstant::ar, 2.5, DaeSystem::rolling, Expect::blowsUp},
        NumberCase{"rolling_loss_0_8", 2.0, RateConstant::ra, 0.8, DaeSystem::rolling, Expect::sound},
        NumberCase{"rolling_loss_2_5", 2.0, RateConstant::ra, 2.5, DaeSystem::rolling, Expect::blowsUp}),
    [](const auto& info) { return std::string(info.param.name); });

// The capture by bound cells rises with the bound density while free floor is plentiful and falls
// as the floor fills up: it is largest at the density worstBoundDensity names, and zero on an
// empty or a full floor.
TEST(BoundCapture, IsLargestWhereHalfOfTheFloorBoundCellsCanCoverIsTaken) {
    for (const double shear : {2.0, 20.0}) {
        Conditions p = testing::exampleChamber({shear, 5.0, 1.0});
        SweepPlan plan = testing::fixedRatePlan();
        testing::setDuration(p, plan, 300.0, 0.0);
        const ExchangeInputs in = inputsOf(p, plan);
        const double full = in.maxOccupiedFraction / (static_cast<double>(3.14f) * in.cellRadius * in.cellRadius);
        double best = 0.0, bestDensity = 0.0;
        for (int k = 0; k <= 1000; ++k) {
            const double density = full * k / 1000.0;
            const double n = boundCaptureNumber(in, 0.01, density);
            if (n > best) best = n, bestDensity = density;
        }
        EXPECT_NEAR(bestDensity / full, 0.5, 1e-3) << shear;
        EXPECT_NEAR(worstBoundDensity(in) / full, 0.5, 1e-12) << shear;
        EXPECT_DOUBLE_EQ(worstBoundCaptureNumber(in, 0.01), best) << shear;
        EXPECT_EQ(boundCaptureNumber(in, 0.01, 0.0), 0.0);
        EXPECT_NEAR(boundCaptureNumber(in, 0.01, full), 0.0, 1e-12 * best);
    }
}

} // namespace
} // namespace flowchamber
