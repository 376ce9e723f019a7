// How a point is refined toward the model's continuous answer: which runs the rules make, how they
// combine them and when they stop, checked on values whose errors are known by construction; then on
// the model itself, where a fixed 11-point one-exchange refinement must be the dialogue's run to the
// bit and the default must land near an independent fine extrapolation.
#include <bit>
#include <cmath>
#include <functional>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "kinetics/exact_step_engine.hpp"
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/testing/example_chamber.hpp>

namespace flowchamber {
namespace {

// Three values per state; their error is a h^p + b / k + c h^q + d / k^2 + e h / k relative to each,
// for the grid's spacing h = 1 / (n - 1) and k exchanges per time step. The refined equations
// exchange at each step's middle: there every power of k is one higher (b / k^2 ...).
struct KnownErrors {
    double a = 0.0, b = 0.0, c = 0.0;
    double power = 2.0; // p: 2 is the automatic grid's second order
    double d = 0.0;
    double restPower = 3.0; // q
    double e = 0.0;         // an exchange error that depends on the grid
    std::vector<RunLevel> runs{}; // the levels asked for, in order

    static constexpr double exact[3][3] = {{100.0, 2500.0, 30.0}, {10.0, 40.0, 7.0}, {1.0, 2.0, 3.0}};

    bool operator()(RunLevel level, StateValues& values) {
        runs.push_back(level);
        const double h = 1.0 / static_cast<double>(level.gridPoints - 1);
        const double k = level.couplingSteps;
        const double perK = level.landing == LandingForm::secondOrder ? 1.0 / (k * k) : 1.0 / k;
        const double error = a * std::pow(h, power) + (b + e * h) * perK + c * std::pow(h, restPower) + d * perK / k;
        for (std::size_t s = 0; s < values.size(); ++s) {
            values[s].clear();
            for (double x : exact[s]) values[s].push_back(x * (1.0 + error));
        }
        return true;
    }
};

double worstError(const RefinementChoice& choice, KnownErrors& errors) {
    // The combination's values from fresh runs of its levels.
    double worst = 0.0;
    for (std::size_t s = 0; s < 3; ++s)
        for (std::size_t k = 0; k < 3; ++k) {
            double sum = 0.0;
            for (const WeightedRun& run : choice.combination.runs) {
                StateValues v;
                errors(run.level, v);
                sum += run.weight * v[s][k];
            }
            worst = std::max(worst, std::abs(sum / KnownErrors::exact[s][k] - 1.0));
        }
    return worst;
}

Refinement refinement(bool automaticGrid, std::int32_t grid, bool automaticCoupling, std::int32_t coupling) {
    Refinement r;
    r.automaticGrid = automaticGrid;
    r.gridPoints = grid;
    r.automaticCoupling = automaticCoupling;
    r.couplingSteps = coupling;
    return r;
}

TEST(Refinement, RulesOnValuesWithKnownErrors) {
    struct Case {
        const char* what;
        Refinement rule;
        KnownErrors errors;
        RunLevel finest;
        std::size_t runsMade;
        bool settled;
        double errorBelow;
    };
    Refinement tight = refinement(false, 41, true, 1);
    tight.couplingTolerance = 1e-6;
    tight.maxCouplingSteps = 16;
    Refinement fromFour;
    fromFour.leastCouplingSteps = 4;
    Refinement wide = refinement(true, 11, false, 2);
    wide.maxGridPoints = 321;
    Refinement everyGrid = refinement(true, 11, false, 1);
    everyGrid.foretoldSettling = false;
    Refinement upTo81 = refinement(true, 11, false, 1);
    upTo81.maxGridPoints = 81;
    constexpr LandingForm second = LandingForm::secondOrder;
    const Case cases[] = {
        // one run, as given: its error stays
        {"fixed", refinement(false, 21, false, 2), {0.1, 0.02}, {21, 2}, 1, true, 0.1 / 20 + 0.01 + 1e-12},
        // exchanges 1 and 2 differ by 0.5 b = 5e-4 < 1e-3: settled and extrapolated exactly
        {"exchanges settle at once", refinement(false, 21, true, 1), {0.0, 1e-3}, {21, 2}, 2, true, 1e-14},
        // a first-order error alone: the extrapolations of 1, 2 and of 2, 4 agree
        {"exchanges settle by their extrapolations", refinement(false, 21, true, 1), {0.0, 1e-2}, {21, 4}, 3, true, 1e-14},
        // with d / k^2 the runs at k and 2k differ by b / 2k + 3 d / 4k^2: 2e-2, 6.3e-3, 2.2e-3, 8.6e-4;
        // the extrapolations by 3 d / 8k^2: 7.5e-3, 1.9e-3: the runs settle first, at 16; the
        // extrapolation of 8 and 16 errs by d / 2k^2 = d / 128
        {"exchanges doubled until they settle", refinement(false, 21, true, 1), {0.0, 1e-2, 0.0, 1.0, 0.02}, {21, 16}, 5, true, 1.01 * 0.02 / 128},
        // never within 1e-6 up to 16: the last pair, extrapolated, not settled
        {"exchanges that do not settle", tight, {0.0, 1e-2, 0.0, 1.0, 0.02}, {41, 16}, 5, false, 1.01 * 0.02 / 128},
        // second-order grid error: the extrapolations agree from the start, three grids suffice
        {"grid, second order", refinement(true, 11, false, 1), {0.5, 0.0}, {41, 1, second}, 3, true, 1e-14},
        // a third-order rest: (4/3) c h^3 after each extrapolation, 11/21 and 21/41 differing by
        // (4/3) c (1/20^3 - 1/40^3) = 1.5e-5 for c = 0.1
        {"grid, third-order rest", refinement(true, 11, false, 1), {0.5, 0.0, 0.1}, {41, 1, second}, 3, true, 1.01 * 0.1 * 4.0 / 3.0 / 64000.0},
        // c = 60: the extrapolations differ by (4/3) c 7 h^3 = 8.8e-3 at 41 points, 1.1e-3 at 81, an
        // eighth of it, so the change at 161 is foretold as 1.4e-4, below half the tolerance: 81 points
        // settle, (4/3) c / 80^3 = 1.6e-4 from the exact values, without the 161-point run
        {"grid, settled on the foretold change", refinement(true, 11, false, 1), {0.5, 0.0, 60.0}, {81, 1, second}, 4, true, 1.01 * 60.0 * 4.0 / 3.0 / 512000.0},
        // the same ladder without foretelling runs 161 points, whose extrapolation is 1.4e-4 from 81's
        {"grid, every grid until two agree", everyGrid, {0.5, 0.0, 60.0}, {161, 1, second}, 5, true, 1.01 * 60.0 * 4.0 / 3.0 / 4096000.0},
        // c = 100: the change at 41 points is 1.5e-2, beyond ten times the tolerance, where a ratio of
        // changes says nothing yet of the next: 161 points are run, and settle
        {"grid, an earlier change too large to foretell from", refinement(true, 11, false, 1), {0.5, 0.0, 100.0}, {161, 1, second}, 5, true, 1.01 * 100.0 * 4.0 / 3.0 / 4096000.0},
        // at the finest grid allowed nothing is saved by foretelling: 81 points, not settled
        {"grid, foretold change on the finest grid", upTo81, {0.5, 0.0, 60.0}, {81, 1, second}, 4, false, 1.01 * 60.0 * 4.0 / 3.0 / 512000.0},
        // a first-order error is the model's landing per segment, not what the automatic grid
        // removes: (2/3) a h is left, and the last two extrapolations still differ by a / 480
        {"grid, first order", refinement(true, 11, false, 1), {0.5, 0.0, 0.0, 1.0}, {321, 1, second}, 6, false, 1.01 * 0.5 / 480.0},
        // both steps automatic: 1 and 2 exchanges on 11 and 21 points (differing by 3 b / 4), one
        // exchange and the exchanges' correction of 21 points on 41 (exact here: their error does
        // not depend on the grid), the grid errors removed too
        {"both", Refinement{}, {0.5, 1e-3}, {41, 2, second}, 5, true, 1e-13},
        // the same where the refined exchanges are stable only from 4 per time step: 4 and 8 on 11
        // and 21 points, 4 on 41 with the correction of 21 points
        {"both, exchanges from 4", fromFour, {0.5, 1e-3}, {41, 8, second}, 5, true, 1e-13},
        // c = 20: the extrapolations differ by 2.9e-3, then 3.6e-4, so 81 points are run, with one
        // exchange and the correction of 21 points like 41, reported with the 2 exchanges of that
        // correction; (4/3) c / 80^3 is left
        {"both, past the exchanges' grid", Refinement{}, {0.5, 1e-3, 20.0}, {81, 2, second}, 6, true, 1.01 * 20.0 * 4.0 / 3.0 / 512000.0},
        // e = 0.1: 1 and 2 exchanges differ by 3 (b + e h) / 4, up to 8e-3, so 4 are run, whose
        // extrapolations agree; the exchanges' correction moves by e (1/10 - 1/20) = 5e-3 from 11
        // points to 21, too far to carry over, so every grid up to 81 settles its own
        {"both, a correction that depends on the grid", Refinement{}, {0.5, 1e-3, 20.0, 2.0, 0.0, 3.0, 0.1}, {81, 4, second}, 12, true, 1.01 * 20.0 * 4.0 / 3.0 / 512000.0},
        // an error of order 1/2 in the grid never settles within 1e-3 on these grids
        {"grid that does not settle", wide, {0.5, 0.0, 0.0, 0.5}, {321, 2, second}, 6, false, 1.0},
    };
    for (Case c : cases) {
        KnownErrors errors = c.errors;
        const RefinementChoice choice = settleRefinement(c.rule, std::ref(errors));
        EXPECT_EQ(choice.combination.finest, c.finest) << c.what;
        EXPECT_EQ(errors.runs.size(), c.runsMade) << c.what << ": each level is run once";
        EXPECT_EQ(choice.settled, c.settled) << c.what;
        EXPECT_TRUE(choice.ok) << c.what;
        EXPECT_LT(worstError(choice, c.errors), c.errorBelow) << c.what;
        EXPECT_EQ(std::isnan(choice.gridChange), !c.rule.automaticGrid) << c.what;
        EXPECT_EQ(std::isnan(choice.couplingChange), !c.rule.automaticCoupling) << c.what;
        double weights = 0.0;
        for (const WeightedRun& run : choice.combination.runs) weights += run.weight;
        EXPECT_NEAR(weights, 1.0, 1e-14) << c.what << ": a combination of the same values is those values";
    }
}

// Settled on a foretold change, the grid reports that change, the one it judged by: the change at
// 81 points times its ratio to the change at 41, here (4/3) c 7 / 80^3 times 1/8.
TEST(Refinement, AGridSettledOnAForetoldChangeReportsThatChange) {
    KnownErrors errors{0.5, 0.0, 60.0};
    const RefinementChoice choice = settleRefinement(refinement(true, 11, false, 1), std::ref(errors));
    ASSERT_EQ(choice.combination.finest.gridPoints, 81);
    const double at41 = 60.0 * 4.0 / 3.0 * (1.0 / 8000.0 - 1.0 / 64000.0);
    const double at81 = 60.0 * 4.0 / 3.0 * (1.0 / 64000.0 - 1.0 / 512000.0);
    // Each change is relative to values that themselves err by up to 1.3e-3: within 1 %.
    EXPECT_NEAR(choice.gridChange, at81 * at81 / at41, 1e-2 * at81 * at81 / at41);
    EXPECT_LT(choice.gridChange, 0.5 * Refinement{}.gridTolerance);
}

TEST(Refinement, RefusesWhatCannotBeApplied) {
    KnownErrors errors;
    Refinement coarseFinest;
    coarseFinest.maxGridPoints = 21;
    Refinement offGrid = refinement(false, 15, false, 1);
    Refinement oneExchange = refinement(false, 11, true, 1);
    oneExchange.maxCouplingSteps = 1;
    for (const Refinement& r : {coarseFinest, offGrid, oneExchange})
        EXPECT_THROW(settleRefinement(r, std::ref(errors)), std::invalid_argument);
}

TEST(Refinement, AFailedRunIsNotSettled) {
    // The 41-point runs fail: the grid cannot settle, and the combination that needs them is not ok.
    auto valuesAt = [](RunLevel level, StateValues& values) {
        for (std::vector<double>& v : values) v.assign(2, level.gridPoints == 41 ? std::nan("") : 1.0);
        return level.gridPoints != 41;
    };
    Refinement r = refinement(true, 11, false, 1);
    r.maxGridPoints = 41;
    const RefinementChoice choice = settleRefinement(r, valuesAt);
    EXPECT_FALSE(choice.ok);
    EXPECT_FALSE(choice.settled);
}

TEST(Refinement, ExchangesThatFailLeaveNothingToCompareWithYet) {
    // Runs with fewer than 4 exchanges fail: 4 vs 8 is the first comparison, and only those two are
    // combined.
    std::vector<RunLevel> asked;
    auto valuesAt = [&](RunLevel level, StateValues& values) {
        asked.push_back(level);
        for (std::vector<double>& v : values) v = {1.0 + 1e-3 / level.couplingSteps, 2.0};
        return level.couplingSteps >= 4;
    };
    const RefinementChoice choice = settleRefinement(refinement(false, 11, true, 1), valuesAt);
    EXPECT_TRUE(choice.ok);
    EXPECT_TRUE(choice.settled);
    EXPECT_EQ(choice.combination.finest, (RunLevel{11, 8}));
    ASSERT_EQ(choice.combination.runs.size(), 2u);
    for (const WeightedRun& run : choice.combination.runs) EXPECT_GE(run.level.couplingSteps, 4);
    EXPECT_EQ(asked.size(), 4u);
}

PointRequest examplePoint() {
    PointRequest request;
    request.conditions = testing::exampleChamber(testing::FlowInputs{2.0, 5.0, 1.0});
    request.conditions.rates = RateConstants{20.0, 500.0, 0.002, 0.001, 50.0, false, 0.0};
    request.conditions.totalTime = 300.0;
    request.times = {60.0, 150.0, 300.0};
    for (int g = 2; g <= 11; ++g) request.positions.push_back(g);
    return request;
}

TEST(Refinement, TheDialoguesRefinementIsTheDialoguesRunToTheBit) {
    const PointRequest request = examplePoint();
    ExactStepEngine a, b;
    const PointResult plain = runPoint(request, a);
    PointRequest refinedRequest = request;
    refinedRequest.refinement = dialogueRefinement();
    const PointResult refined = runPoint(refinedRequest, b);
    ASSERT_TRUE(refined.ok());
    for (std::size_t s = 0; s < plain.densities.size(); ++s)
        for (std::size_t k = 0; k < plain.densities[s].size(); ++k)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(refined.densities[s][k]),
                      std::bit_cast<std::uint64_t>(plain.densities[s][k]));
    EXPECT_EQ(refined.gridPoints, 11);
    EXPECT_EQ(refined.couplingSteps, 1);
}

// A group of points refined together (the dialogue's grid side by side, in the model's equations
// and in the refined ones) gets, point by point, what each refined alone gets, to the bit: the same
// runs, the same choice.
TEST(Refinement, PointsRefinedTogetherGetWhatEachGetsAlone) {
    std::vector<PointRequest> requests;
    // Neighbouring constants ask for the same levels and share their lanes; distant ones do not.
    for (double thetaFr : {5.0, 50.0, 100.0, 20.0, 6.0, 7.0}) {
        PointRequest request = examplePoint();
        request.conditions = testing::exampleChamber(testing::FlowInputs{4.0, 5.0, 1.0});
        request.conditions.rates = RateConstants{thetaFr, 500.0, 0.002, 0.001, 50.0, true, 600.0};
        request.conditions.totalTime = 300.0;
        // A time inside a time step: reached by a shorter step of the refined exchanges, side by side.
        request.times = {37.5, 150.0, 300.0};
        requests.push_back(request);
    }
    Refinement exchangesOnly = refinement(false, 21, true, 1);
    for (const Refinement& rule : {Refinement{}, exchangesOnly, refinement(false, 21, false, 2)})
        for (const Arithmetic arithmetic : {Arithmetic::exact, Arithmetic::fast}) {
            SCOPED_TRACE(std::string(rule.automaticGrid ? "automatic grid" : "fixed grid") +
                         (arithmetic == Arithmetic::fast ? ", fast arithmetic" : ""));
            ExactStepEngine together(0, arithmetic);
            std::vector<PointRequest> refined = requests;
            for (PointRequest& request : refined) request.refinement = rule;
            const std::vector<PointResult> points = runPoints(refined, together);
            ASSERT_EQ(points.size(), requests.size());
            for (std::size_t p = 0; p < requests.size(); ++p) {
                ExactStepEngine alone(0, arithmetic);
                const PointResult one = runPoint(refined[p], alone);
                ASSERT_TRUE(one.ok());
                EXPECT_EQ(points[p].choice.combination, one.choice.combination) << "point " << p;
                EXPECT_EQ(points[p].choice.settled, one.choice.settled) << "point " << p;
                for (std::size_t s = 0; s < one.densities.size(); ++s)
                    for (std::size_t k = 0; k < one.densities[s].size(); ++k)
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(points[p].densities[s][k]),
                                  std::bit_cast<std::uint64_t>(one.densities[s][k]))
                            << "point " << p << ", state " << s << ", value " << k;
            }
        }
}

TEST(Refinement, AFixedCombinationIsTheSumOfItsRuns) {
    // A request at a fixed combination against the runs made one by one and summed here.
    const PointRequest request = examplePoint();
    const Combination combination{{WeightedRun{2.0, RunLevel{21, 2}}, WeightedRun{-1.0, RunLevel{11, 1}}}, RunLevel{21, 2}};
    ExactStepEngine engine;
    PointRequest combinedRequest = request;
    combinedRequest.combination = combination;
    const PointResult combined = runPoint(combinedRequest, engine);
    PointRequest fine = request, coarse = request;
    fine.gridPoints = 21;
    fine.couplingSteps = 2;
    ExactStepEngine other;
    const PointResult f = runPoint(fine, other), c = runPoint(coarse, other);
    ASSERT_TRUE(combined.ok());
    EXPECT_EQ(combined.gridPoints, 21);
    for (std::size_t s = 0; s < 2; ++s)
        for (std::size_t k = 0; k < f.densities[s].size(); ++k)
            EXPECT_DOUBLE_EQ(combined.densities[s][k], 2.0 * f.densities[s][k] - c.densities[s][k]);
}

} // namespace
} // namespace flowchamber
