// How the model's answer approaches that of its continuous equations: the error of the grid along
// the chamber halves with each doubling of the intervals (first order), so Richardson extrapolation
// of successive grids converges faster than the grids themselves; the landing cells taken in the
// second-order form reach the same answer at second order, and so do the rolling cells at their
// front once the refined equations carry their inlet layer along their paths, and their exchanges,
// taken at the middle of each step, at second order in the step; the inlet region, which the dialogue's
// 11 points show emptied of rolling cells after an hour, fills on refined grids. Every run here is
// the exact step engine on the example chamber with the examples' rate constants.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kinetics/exact_step_engine.hpp"
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/kinetics/richardson.hpp>
#include <flowchamber/model/grid_points.hpp>
#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/testing/grid_levels.hpp>

namespace flowchamber {
namespace {

// The examples' constants of the README: Theta_fr 20 /m, Theta_ra 500 /m, Theta_cc 0.002,
// Theta_ar 0.001 /s, Theta_rf 50 /m, no transmigration.
Conditions examplesConstants(SweepPlan& plan, double totalTime, double shear = 2.0, double transmigrationTime = 0.0) {
    Conditions params = testing::exampleChamber(testing::FlowInputs{shear, 5.0, 1.0});
    params.rates = RateConstants{20.0, 500.0, 0.002, 0.001, 50.0, false, 0.0};
    plan = testing::fixedRatePlan();
    testing::setDuration(params, plan, totalTime, transmigrationTime);
    return params;
}

// Positions x* = 0.1 ... 1 at one time: entry g - 2 is x* = (g - 1) / 10.
double at(const std::vector<double>& values, double xStar) {
    return values[static_cast<std::size_t>(std::lround(xStar * 10.0)) - 1];
}

TEST(GridConvergence, TheErrorHalvesWithEachDoublingOfTheIntervals) {
    for (double totalTime : {300.0, 3600.0}) {
        SweepPlan plan;
        const Conditions params = examplesConstants(plan, totalTime);
        const std::vector<double> times = {totalTime};
        std::vector<DensitySet> levels;
        for (int n : {11, 21, 41, 81, 161})
            levels.push_back(testing::densitiesAt(params, plan, testing::Level{n, 4}, times));
        std::printf("after %.0f s, rolling cells/cm^2 at x* = 0.5 on 11 ... 161 points:", totalTime);
        for (const DensitySet& l : levels) std::printf(" %.0f", at(l.rolling, 0.5));
        std::printf("\n");
        // Differences between successive grids fall by about two: the order is one.
        for (std::size_t k = 2; k < levels.size(); ++k) {
            const double coarser = relativeChange(levels[k - 2], levels[k - 1]);
            const double finer = relativeChange(levels[k - 1], levels[k]);
            const double order = std::log2(coarser / finer);
            EXPECT_GT(order, 0.7) << "between grids " << k - 2 << " ... " << k;
            EXPECT_LT(order, 1.4) << "between grids " << k - 2 << " ... " << k;
            const double atCentre = (at(levels[k - 1].rolling, 0.5) - at(levels[k - 2].rolling, 0.5)) /
                                    (at(levels[k].rolling, 0.5) - at(levels[k - 1].rolling, 0.5));
            EXPECT_GT(atCentre, 1.6);
            EXPECT_LT(atCentre, 2.7);
        }
        // The extrapolations of successive pairs lie closer together than the grids themselves (the
        // largest change of all values is that of the slowest to settle, near the inlet).
        const DensitySet r1 = extrapolateFirstOrder(levels[2], levels[3]);
        const DensitySet r2 = extrapolateFirstOrder(levels[3], levels[4]);
        EXPECT_LT(relativeChange(r1, r2), relativeChange(levels[3], levels[4]) / 2.0);
        // And the 11-point grid is far from them: the dialogue's tables carry several per cent.
        EXPECT_GT(relativeChange(r2, levels[0]), 0.03);
        std::printf("  11 points lie %.1f %% from the extrapolation of 81 and 161, which moved %.1e from that of "
                    "41 and 81\n",
                    100.0 * relativeChange(r2, levels[0]), relativeChange(r1, r2));
    }
}

TEST(GridConvergence, TheInletRegionHoldsRollingCellsOnceTheGridIsFineEnough) {
    SweepPlan plan;
    const Conditions params = examplesConstants(plan, 3600.0);
    const std::vector<double> times = {3600.0};
    for (int exchanges : {1, 4}) {
        SCOPED_TRACE(std::to_string(exchanges) + " exchanges per time step");
        std::vector<double> inlet;
        for (int n : {11, 41, 81, 161})
            inlet.push_back(at(testing::densitiesAt(params, plan, testing::Level{n, exchanges}, times).rolling, 0.1));
        std::printf("rolling cells/cm^2 at x* = 0.1 after an hour, %d exchanges, on 11, 41, 81, 161 points: %.0f %.0f "
                    "%.0f %.0f; extrapolated %.0f\n",
                    exchanges, inlet[0], inlet[1], inlet[2], inlet[3], 2.0 * inlet[3] - inlet[2]);
        // A density below zero is the 11-point grid's error, not cells.
        EXPECT_LT(inlet[0], 0.0);
        EXPECT_GT(inlet[2], 0.0);
        EXPECT_GT(inlet[3], 0.0);
        EXPECT_GT(2.0 * inlet[3] - inlet[2], inlet[3]);
    }
}

// The landing cells in the second-order form: the same continuous answer as the model's segments
// (an independent first-order extrapolation of the model's own 161 and 321 points), far closer on
// each grid, and reached at second order once the grid resolves the rolling cells' front (which
// has crossed most of the chamber after an hour). The reference's exchanges are extrapolated from 4
// and 8 per time step; the refined equations exchange at the middle of each step, an error of second
// order that is some 1e-4 at 4 exchanges. After 300 s every grid lies about as close as the
// reference's own error.
TEST(GridConvergence, TheSecondOrderLandingReachesTheModelsContinuousAnswerAtSecondOrder) {
    for (double totalTime : {300.0, 3600.0}) {
        SCOPED_TRACE(std::to_string(totalTime) + " s");
        SweepPlan plan;
        const Conditions params = examplesConstants(plan, totalTime);
        std::vector<double> times;
        for (int k = 1; k <= 10; ++k) times.push_back(totalTime * k / 10.0);
        auto run = [&](std::int32_t n, LandingForm form, std::int32_t exchanges = 4) {
            return testing::densitiesAt(params, plan, testing::Level{n, exchanges, form}, times);
        };
        auto model = [&](std::int32_t n) {
            return extrapolateFirstOrder(run(n, LandingForm::perSegment), run(n, LandingForm::perSegment, 8));
        };
        const DensitySet reference = extrapolateFirstOrder(model(161), model(321));
        std::vector<DensitySet> levels;
        std::vector<double> distances;
        std::printf("after %.0f s, distance from the model's extrapolation of 161 and 321 points, per segment | "
                    "second order:\n",
                    totalTime);
        for (int n : {11, 21, 41, 81}) {
            levels.push_back(run(n, LandingForm::secondOrder));
            const double segments = relativeChange(reference, model(n));
            distances.push_back(relativeChange(reference, levels.back()));
            std::printf("  %3d points: %.1e | %.1e\n", n, segments, distances.back());
            if (n > 11) {
                EXPECT_LT(distances.back(), segments / 5.0) << n << " points";
            }
        }
        EXPECT_LT(distances.back(), 1e-3) << "81 points";
        if (totalTime > 1000.0) {
            for (std::size_t k = 2; k < distances.size(); ++k)
                EXPECT_GT(distances[k - 1] / distances[k], 3.0) << "a doubling of the intervals from grid " << k - 1;
        }
        const double extrapolated = relativeChange(reference, extrapolateSecondOrder(levels[2], levels[3]));
        std::printf("  the second-order extrapolation of 41 and 81 points: %.1e\n", extrapolated);
        EXPECT_LT(extrapolated, 1.5e-3);
    }
}

// The point where the rolling cells' front mattered most: a steep capture (4 dyn/cm^2, Theta_fr
// 100 /m) read after 300 s, when the front of the cells caught near the inlet has rolled to
// x* = 0.075, just short of the first reported position. The model's own equations on 2561 and 5121
// points, extrapolated, are the reference (on 641 and 1281 it still errs by some 5e-4 here).
// Slopes acting on the rolling cells themselves kept this point 1.6e-3 off on 161 points; the
// refined equations carry the layer along the cells' paths: measured 6.3e-4 on 21 points, 3.1e-4
// on 41, 1.5e-4 on 81.
TEST(GridConvergence, TheRefinedEquationsCarryTheRollingCellsFrontWithoutTheGridsError) {
    SweepPlan plan;
    Conditions params = examplesConstants(plan, 300.0, 4.0);
    params.rates.Theta_fr = 100.0;
    std::vector<double> times;
    for (int k = 1; k <= 10; ++k) times.push_back(30.0 * k);
    auto run = [&](std::int32_t n, LandingForm form, std::int32_t exchanges = 4) {
        return testing::densitiesAt(params, plan, testing::Level{n, exchanges, form}, times);
    };
    // The model's exchanges extrapolated from 4 and 8 per time step; the refined equations' at 4
    // are some 1e-4 from their limit.
    auto model = [&](std::int32_t n) {
        return extrapolateFirstOrder(run(n, LandingForm::perSegment), run(n, LandingForm::perSegment, 8));
    };
    const DensitySet reference = extrapolateFirstOrder(model(2561), model(5121));
    std::printf("4 dyn/cm^2, Theta_fr 100 /m, 300 s: distance from the model's extrapolation of 2561 and 5121 points\n");
    std::vector<DensitySet> levels;
    for (int n : {21, 41, 81}) {
        levels.push_back(run(n, LandingForm::secondOrder));
        std::printf("  %3d points, refined equations: %.1e\n", n, relativeChange(reference, levels.back()));
    }
    EXPECT_LT(relativeChange(reference, levels[0]), 9e-4) << "21 points";
    EXPECT_LT(relativeChange(reference, levels[1]), 4.5e-4) << "41 points";
    EXPECT_LT(relativeChange(reference, levels[2]), 2.5e-4) << "81 points";
    const double extrapolated = relativeChange(reference, extrapolateSecondOrder(levels[1], levels[2]));
    std::printf("  the second-order extrapolation of 41 and 81 points: %.1e\n", extrapolated);
    EXPECT_LT(extrapolated, 3e-4);
}

// The refined equations take every exchange at the middle of its step: their error is second order
// in the step, a quarter with each doubling of the exchanges, where the model's own is first order
// (a half). Measured on 21 points: at the steep capture (4 dyn/cm^2, Theta_fr 100 /m) changes of
// 8.7e-4, 2.2e-4 and 5.0e-5, and one exchange per time step 1.2e-3 from the limit (1.5e-3 where
// bound cells breed bound cells, Theta_cc 0.008), against 1e-2 for the model's exchanges.
TEST(GridConvergence, TheRefinedExchangesConvergeAtSecondOrderInTheStep) {
    struct Case {
        double shear, thetaFr, thetaCc, totalTime;
    };
    for (const Case& c : {Case{4.0, 100.0, 0.002, 300.0}, Case{2.0, 20.0, 0.002, 300.0}, Case{4.0, 100.0, 0.008, 300.0},
                          Case{1.0, 20.0, 0.002, 1800.0}}) {
        SCOPED_TRACE("shear stress " + std::to_string(c.shear) + ", Theta_fr " + std::to_string(c.thetaFr) +
                     ", Theta_cc " + std::to_string(c.thetaCc) + ", " + std::to_string(c.totalTime) + " s");
        SweepPlan plan;
        Conditions params = examplesConstants(plan, c.totalTime, c.shear, 600.0);
        params.rates.Theta_fr = c.thetaFr;
        params.rates.Theta_cc = c.thetaCc;
        std::vector<double> times;
        for (int k = 1; k <= 10; ++k) times.push_back(c.totalTime * k / 10.0);
        std::vector<DensitySet> runs;
        for (std::int32_t k : {1, 2, 4, 8}) runs.push_back(testing::densitiesAt(params, plan, testing::Level{21, k, LandingForm::secondOrder}, times));
        const double c1 = relativeChange(runs[0], runs[1]), c2 = relativeChange(runs[1], runs[2]),
                     c3 = relativeChange(runs[2], runs[3]);
        const double limit = relativeChange(extrapolateSecondOrder(runs[2], runs[3]), runs[0]);
        std::printf("refined equations on 21 points, exchanges 1/2, 2/4, 4/8 change by %.1e, %.1e, %.1e; one exchange "
                    "lies %.1e from the extrapolation of 4 and 8\n",
                    c1, c2, c3, limit);
        EXPECT_GT(c1 / c2, 3.3);
        EXPECT_LT(c1 / c2, 4.7);
        EXPECT_GT(c2 / c3, 3.5);
        EXPECT_LT(c2 / c3, 4.5);
        EXPECT_LT(limit, 2e-3);
        // The model's own exchanges on the same grid: first order, and far larger.
        const DensitySet one = testing::densitiesAt(params, plan, testing::Level{21, 1}, times),
                         two = testing::densitiesAt(params, plan, testing::Level{21, 2}, times);
        EXPECT_GT(relativeChange(one, two), 3.0 * c1);
    }
}

// The refinement that a front end's "auto" stands on (the library's default): grids 11, 21, 41 ...
// with the exchanges extrapolated on each, settled to a change of 1e-3, against an independent
// extrapolation from 161 and 321 points with 8 and 16 exchanges per time step.
TEST(GridConvergence, TheDefaultRefinementLiesWithinTwoThousandthsOfTheFineExtrapolation) {
    struct Case {
        double shear, thetaFr, totalTime;
    };
    // The last: a capture that moves nine tenths of the contact band in one time step, where the
    // refined exchanges start at four per step to stay stable (stableRefinedExchanges).
    for (const Case& c : {Case{2.0, 5.0, 300.0}, Case{4.0, 50.0, 300.0}, Case{0.5, 20.0, 300.0}, Case{2.0, 5.0, 3600.0},
                          Case{2.0, 600.0, 300.0}}) {
        SCOPED_TRACE("shear stress " + std::to_string(c.shear) + ", Theta_fr " + std::to_string(c.thetaFr) + ", " +
                     std::to_string(c.totalTime) + " s");
        SweepPlan plan;
        Conditions params = examplesConstants(plan, c.totalTime, c.shear);
        params.rates.Theta_fr = c.thetaFr;
        std::vector<double> times;
        for (int k = 1; k <= 10; ++k) times.push_back(c.totalTime * k / 10.0);
        auto run = [&](std::int32_t n, std::int32_t k) {
            return testing::densitiesAt(params, plan, testing::Level{n, k}, times);
        };
        PointRequest request;
        request.conditions = params;
        request.times = times;
        for (int g = 2; g <= reportedPositionCount; ++g) request.positions.push_back(g);
        request.refinement = Refinement{};
        ExactStepEngine engine;
        const PointResult refined = runPoint(request, engine);
        ASSERT_TRUE(refined.ok());
        DensitySet got;
        got.rolling = refined.densities[0];
        got.adherent = refined.densities[1];
        got.transmigrated = refined.densities[2];
        const DensitySet reference = extrapolateFirstOrder(extrapolateFirstOrder(run(161, 8), run(161, 16)),
                                                           extrapolateFirstOrder(run(321, 8), run(321, 16)));
        const double distance = relativeChange(reference, got);
        std::printf("%s on %d points, %d exchanges (grid change %.1e, exchange change %.1e): %.1e from the fine "
                    "extrapolation; the dialogue's 11 points with one exchange: %.1e\n",
                    refined.choice.settled ? "settled" : "not settled", refined.choice.combination.finest.gridPoints,
                    refined.choice.combination.finest.couplingSteps, refined.choice.gridChange,
                    refined.choice.couplingChange, distance, relativeChange(reference, run(11, 1)));
        // Settled or not (the change between extrapolations is a cautious measure), the answer is
        // within two thousandths of the continuous one.
        EXPECT_LT(distance, 2e-3);
        EXPECT_LT(distance, relativeChange(reference, run(11, 1)) / 20.0);
    }
}

// Settling on a foretold change (Refinement::foretoldSettling) ends a ladder a grid early where the
// last two changes show the extrapolations converging at third order; the values it reports must
// lie within the grid's tolerance of those of the ladder that runs every grid until two
// extrapolations agree, computed here by that policy, and within two thousandths of the independent
// extrapolation from 161 and 321 points with 8 and 16 exchanges. The points are the hard ones of the
// hour's sweep: high shear, steep capture whose exchanges start at two per time step, bound cells
// breeding bound cells toward the floor's capacity, with and without transmigration.
TEST(GridConvergence, SettlingOnAForetoldChangeStaysWithinTheToleranceOfEveryGrid) {
    struct Case {
        const char* what;
        double shear, thetaFr, thetaRa, thetaCc, totalTime, transmigrationTime;
    };
    const Case cases[] = {
        {"high shear, steep capture, two exchanges from the start", 4.0, 100.0, 300.0, 0.002, 3600.0, 600.0},
        {"high shear, steep capture, no transmigration", 4.0, 95.0, 900.0, 0.002, 3600.0, 0.0},
        {"high shear, gentle capture", 4.0, 30.0, 500.0, 0.002, 3600.0, 600.0},
        {"middle shear, an hour", 2.0, 51.0, 260.0, 0.002, 3600.0, 600.0},
        {"bound cells breeding toward the floor's capacity", 1.0, 20.0, 500.0, 0.008, 3600.0, 0.0},
        {"low shear, fast adhesion", 0.5, 80.0, 1000.0, 0.002, 3600.0, 600.0},
    };
    int endedEarlier = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SweepPlan plan;
        Conditions params = examplesConstants(plan, c.totalTime, c.shear, c.transmigrationTime);
        params.rates.Theta_fr = c.thetaFr;
        params.rates.Theta_ra = c.thetaRa;
        params.rates.Theta_cc = c.thetaCc;
        std::vector<double> times;
        for (int k = 1; k <= 10; ++k) times.push_back(c.totalTime * k / 10.0);
        auto refined = [&](const Refinement& rule) {
            PointRequest request;
            request.conditions = params;
            request.times = times;
            for (int g = 2; g <= reportedPositionCount; ++g) request.positions.push_back(g);
            request.refinement = rule;
            ExactStepEngine engine;
            return runPoint(request, engine);
        };
        Refinement everyGrid;
        everyGrid.foretoldSettling = false;
        const PointResult now = refined(Refinement{}), before = refined(everyGrid);
        ASSERT_TRUE(now.ok());
        ASSERT_TRUE(before.ok());
        auto densities = [](const PointResult& r) {
            DensitySet d;
            d.rolling = r.densities[0];
            d.adherent = r.densities[1];
            d.transmigrated = r.densities[2];
            return d;
        };
        auto run = [&](std::int32_t n, std::int32_t k) {
            return testing::densitiesAt(params, plan, testing::Level{n, k}, times);
        };
        const DensitySet reference = extrapolateFirstOrder(extrapolateFirstOrder(run(161, 8), run(161, 16)),
                                                           extrapolateFirstOrder(run(321, 8), run(321, 16)));
        const double moved = relativeChange(densities(before), densities(now));
        std::printf("%s: %d points (every grid: %d), %.1e from every grid's values; %.1e and %.1e from the fine "
                    "extrapolation\n",
                    c.what, now.choice.combination.finest.gridPoints, before.choice.combination.finest.gridPoints, moved,
                    relativeChange(reference, densities(now)), relativeChange(reference, densities(before)));
        EXPECT_LT(moved, Refinement{}.gridTolerance);
        EXPECT_LT(relativeChange(reference, densities(now)), 2e-3);
        EXPECT_EQ(now.choice.settled, before.choice.settled);
        EXPECT_LE(now.choice.combination.finest.gridPoints, before.choice.combination.finest.gridPoints);
        if (now.choice.combination.finest.gridPoints < before.choice.combination.finest.gridPoints) ++endedEarlier;
    }
    // The table holds points that the foretold change ends early, or it would test nothing.
    EXPECT_GE(endedEarlier, 3);
}

} // namespace
} // namespace flowchamber
