// Fits in which a constant can collapse toward 0: fitted as its logarithm under an open lower bound,
// a constant that a local fit takes far below its start stops moving the model and is never
// brought back. Counts made from known constants (Theta_cc 0.002, Theta_rf 20 /m) on the refined
// model, the lab's design of ten times up to 1200 s on fields of 2 mm^2.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/synthetic.hpp>

#include "fit_fixtures.hpp"

namespace flowchamber::fit {
namespace {

using testing::evenTimes;
using testing::knownRun;
using testing::shearStress;

constexpr double chiSquare95 = 3.841458820694124;

class Collapse : public ::testing::Test {
protected:
    static void SetUpTestSuite() { quietSolverLog(); }
};

const ParameterResult& parameter(const FitResult& result, RateConstant r) {
    return *std::find_if(result.parameters.begin(), result.parameters.end(),
                         [&](const ParameterResult& p) { return p.constant == r; });
}

// Poisson counts of rolling and adherent cells on three 2 mm^2 fields at the chamber's centre, ten
// times up to 1200 s, at each shear stress, made on the refined model (as the automatic fit runs it).
MeasurementSet labCounts(const Conditions& run, std::vector<double> shears, std::uint64_t seed) {
    SyntheticDesign design;
    design.conditions.clear();
    for (const double tau : shears) design.conditions.push_back(shearStress(tau));
    design.times = evenTimes(120.0, 1200.0, 10);
    design.states = {CellState::rolling, CellState::adherent};
    design.fieldAreaMm2 = 2.0;
    design.replicates = 3;
    design.seed = seed;
    design.refinement = Refinement{};
    return synthesizeMeasurements(run, design);
}

// The fit's own settings, with the grid and exchanges automatic, the free constants started at
// `starts` (the run's other constants the true ones).
FitSettings automaticFit(const Conditions& run, std::vector<std::pair<RateConstant, double>> starts) {
    FitSettings settings;
    settings.run = run;
    for (const auto& [r, start] : starts) {
        settings.free.push_back(r);
        rateValue(settings.run.rates, r) = start;
    }
    settings.likelihood = Likelihood::poisson;
    return settings;
}

bool holds(const ParameterResult& p, double truth) {
    return p.profileLower.value_or(0.0) <= truth && truth <= p.profileUpper.value_or(INFINITY);
}

// The profile's points as value:rise, for a failure's message.
std::string profileText(const ParameterResult& p, double bestCost) {
    std::string text;
    for (const ProfilePoint& point : p.profile)
        text += " " + std::to_string(point.value) + ":" + std::to_string(point.cost - bestCost);
    return text;
}

bool warnsOf(const FitResult& result, const std::string& text) {
    return std::any_of(result.warnings.begin(), result.warnings.end(),
                       [&](const std::string& w) { return w.find(text) != std::string::npos; });
}

// Theta_rf alone, started at its true value: on the dialogue's 11 points, the model of the starts,
// the counts are best matched with Theta_rf at 0, and every start collapses there; the refined
// model wants it back near 20 /m. The refit at the refinement must find it there, not stay at 0.
TEST_F(Collapse, ConstantCollapsedOnTheModelOfTheStartsComesBackOnTheRefinedModel) {
    const Conditions run = knownRun(1200.0, 600.0);
    const MeasurementSet data = labCounts(run, {2.0}, 7);
    FitSettings settings = automaticFit(run, {{RateConstant::rf, 20.0}});
    settings.starts = 4;
    const FitResult result = fitMeasurements(settings, data);
    const ParameterResult& rf = parameter(result, RateConstant::rf);
    EXPECT_GT(rf.estimate, 5.0);
    EXPECT_LT(rf.estimate, 80.0);
    EXPECT_TRUE(rf.identifiable) << rf.note;
    EXPECT_TRUE(holds(rf, 20.0)) << "[" << rf.profileLower.value_or(0.0) << ", " << rf.profileUpper.value_or(INFINITY) << "]";
    EXPECT_EQ(result.status, FitStatus::ok) << result.statusReason;
}

// Theta_cc and Theta_rf together from starts of three times the truth at 1 and 4 dyn/cm^2: each
// end of Theta_cc's interval is checked by an independent profile point, Theta_cc held there and
// Theta_rf alone fitted from its true value within bounds that keep it off 0; the rise of -2 log L
// over the full fit must be the 95 % threshold, not less (an interval that only looks closed).
TEST_F(Collapse, ProfileIntervalEndsRiseByTheThresholdWhenCheckedIndependently) {
    const Conditions run = knownRun(1200.0, 600.0);
    const MeasurementSet data = labCounts(run, {1.0, 4.0}, 3);
    FitSettings settings = automaticFit(run, {{RateConstant::cc, 0.006}, {RateConstant::rf, 60.0}});
    settings.starts = 6;
    const FitResult result = fitMeasurements(settings, data);
    const ParameterResult& cc = parameter(result, RateConstant::cc);
    ASSERT_TRUE(cc.profileLower && cc.profileUpper) << cc.note;
    for (const double end : {*cc.profileLower, *cc.profileUpper}) {
        FitSettings held = automaticFit(run, {{RateConstant::rf, 20.0}});
        held.run.rates.Theta_cc = end;
        held.bounds[static_cast<std::size_t>(RateConstant::rf)] = Bounds{0.01, 5000.0};
        held.starts = 4;
        held.profiles = false;
        const FitResult at = fitMeasurements(held, data);
        const double rise = 2.0 * (result.logLikelihood - at.logLikelihood);
        EXPECT_NEAR(rise, chiSquare95, 0.4) << "Theta_cc held at " << end << ", Theta_rf " << at.parameters[0].estimate;
    }
    EXPECT_TRUE(holds(cc, 0.002)) << "[" << *cc.profileLower << ", " << *cc.profileUpper << "]";
}

// Counts made without Theta_rf (no rolling cell is released back into the flow): the fit takes
// Theta_rf toward 0, far below its start, where no bound holds it; it must be reported as resting on
// its lower bound 0, not identifiable, and the other constant's interval as holding only with it
// there; and the counts still give it an upper end.
TEST_F(Collapse, ConstantFallenToZeroIsReportedAsRestingOnItsBound) {
    Conditions run = knownRun(300.0);
    run.rates.Theta_rf = 0.0;
    SyntheticDesign design = testing::countDesign(11);
    const MeasurementSet data = synthesizeMeasurements(run, design);
    Conditions start = run;
    start.rates.Theta_rf = 20.0;
    FitSettings settings = testing::settingsFor(start, {RateConstant::fr, RateConstant::rf}, 1.0, 4);
    const FitResult result = fitMeasurements(settings, data);
    const ParameterResult& rf = parameter(result, RateConstant::rf);
    EXPECT_LT(rf.estimate, 20.0 * 1e-6);
    EXPECT_FALSE(rf.identifiable);
    EXPECT_TRUE(warnsOf(result, "theta_rf_per_m rests on its lower bound 0"));
    EXPECT_TRUE(warnsOf(result, "intervals hold only so"));
    EXPECT_TRUE(holds(parameter(result, RateConstant::fr), 20.0));
    // Its profile is walked up from near 0 to beyond its start, and gives an upper end where the
    // counts rule it out: checked by Theta_rf held there and Theta_fr alone fitted again.
    ASSERT_FALSE(rf.profileLower);
    ASSERT_TRUE(rf.profileUpper) << rf.note;
    Conditions held = start;
    held.rates.Theta_rf = *rf.profileUpper;
    FitSettings alone = testing::settingsFor(held, {RateConstant::fr}, 1.0, 4);
    alone.profiles = false;
    const double rise = 2.0 * (result.logLikelihood - fitMeasurements(alone, data).logLikelihood);
    EXPECT_NEAR(rise, chiSquare95, 0.4) << "Theta_rf held at " << *rf.profileUpper << ", profile" << profileText(rf, result.cost);
}

// Counts made on the refined model, fitted on the dialogue's fixed 11 points and one exchange: the
// grid's bias moves Theta_fr well beyond its interval, which the automatic fit of the same counts
// shows (its estimate, the independent reference, lies outside the fixed grid's interval). The
// fixed fit must warn that its intervals leave out that error; the automatic one must not.
TEST_F(Collapse, FixedGridWarnsWhereRefiningItMovesTheConstantsBeyondTheirIntervals) {
    const Conditions run = knownRun(300.0);
    SyntheticDesign design = testing::countDesign(21);
    design.refinement = Refinement{};
    const MeasurementSet data = synthesizeMeasurements(run, design);
    FitSettings fixed = testing::settingsFor(run, {RateConstant::fr, RateConstant::ra}, 1.5, 4);
    const FitResult onGrid = fitMeasurements(fixed, data);
    FitSettings automatic = fixed;
    automatic.gridPoints.reset();
    automatic.couplingSteps.reset();
    const FitResult refined = fitMeasurements(automatic, data);
    const ParameterResult& fr = parameter(onGrid, RateConstant::fr);
    ASSERT_TRUE(fr.profileLower && fr.profileUpper) << fr.note;
    const double reference = parameter(refined, RateConstant::fr).estimate;
    EXPECT_FALSE(holds(fr, reference)) << "the fixed grid's bias is too small here to show the warning";
    EXPECT_TRUE(holds(parameter(refined, RateConstant::fr), 20.0));
    const std::string warning = "the intervals leave out the model's own error on the fixed grid";
    EXPECT_TRUE(warnsOf(onGrid, warning + " and exchanges (11 grid points, 1 exchange per time step)"));
    EXPECT_TRUE(warnsOf(onGrid, "the model moves theta_fr_per_m to "));
    EXPECT_EQ(onGrid.status, FitStatus::ok) << onGrid.statusReason;
    EXPECT_FALSE(warnsOf(refined, warning));
}

// On the dialogue's 11 points the counts of the refined model are best matched with Theta_rf at 0
// (the first test): fitted there with Theta_fr, Theta_rf collapses at the estimate. Theta_fr's
// profile must still let Theta_rf come back wherever that fits better, not hold it at 0: each end
// of Theta_fr's interval is checked by Theta_fr held there and Theta_rf alone fitted from its start
// (on the same grid, kept off 0 by a bound), which must not find a rise below the threshold.
TEST_F(Collapse, ProfileBesideACollapsedConstantLetsItComeBack) {
    const Conditions run = knownRun(1200.0, 600.0);
    const MeasurementSet data = labCounts(run, {2.0}, 7);
    FitSettings settings = testing::settingsFor(run, {RateConstant::fr, RateConstant::rf}, 1.0, 4);
    settings.likelihood = Likelihood::poisson;
    const FitResult result = fitMeasurements(settings, data);
    const ParameterResult& fr = parameter(result, RateConstant::fr);
    ASSERT_TRUE(warnsOf(result, "theta_rf_per_m rests on its lower bound 0")) << "Theta_rf did not collapse here: " << parameter(result, RateConstant::rf).estimate << " " << fr.estimate;
    for (const std::optional<double> end : {fr.profileLower, fr.profileUpper}) {
        if (!end) continue;
        FitSettings held = testing::settingsFor(run, {RateConstant::rf}, 1.0, 4);
        held.likelihood = Likelihood::poisson;
        held.run.rates.Theta_fr = *end;
        held.bounds[static_cast<std::size_t>(RateConstant::rf)] = Bounds{1e-3, 5000.0};
        held.profiles = false;
        const FitResult at = fitMeasurements(held, data);
        const double rise = 2.0 * (result.logLikelihood - at.logLikelihood);
        EXPECT_GT(rise, chiSquare95 - 0.4) << "Theta_fr held at " << *end << ", Theta_rf " << at.parameters[0].estimate
                                          << ", profile" << profileText(fr, result.cost);
    }
}

} // namespace
} // namespace flowchamber::fit
