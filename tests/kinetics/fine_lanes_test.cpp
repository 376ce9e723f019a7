// Sweep points of the ladder's finer grids stepped side by side in vector lanes, against each sweep
// point stepped alone through the exact engine's own fine step: every lane gets the same bits,
// signed zeros included, and fails where its point alone fails.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kinetics/exact_step_engine.hpp"
#include "kinetics/landing_flux.hpp"
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/kinetics/rate_equations.hpp>
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/model/time_stepping.hpp>
#include <flowchamber/testing/example_chamber.hpp>

namespace flowchamber {
namespace {

std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

// What a lane starts from: values all over the grid; an empty chamber; an empty chamber of negative
// zeros; cells in the first third of the chamber only, with zeros of either sign beyond; a lane whose
// exchanges hold an infinity halfway down the chamber; negative zeros in the first third and cells
// beyond it; zeros next to the inlet whose signs make the rolling cells' sum of a row end at -0 over
// its own columns, with cells beyond them (see stepFineLanesOf).
enum class Pattern { values, zeros, negativeZeros, inletThird, runaway, downstream, signedZeros };

const char* nameOf(Pattern p) {
    switch (p) {
    case Pattern::values: return "values";
    case Pattern::zeros: return "zeros";
    case Pattern::negativeZeros: return "negative zeros";
    case Pattern::inletThird: return "inlet third";
    case Pattern::runaway: return "runaway";
    case Pattern::downstream: return "downstream";
    case Pattern::signedZeros: return "signed zeros";
    }
    return "";
}

// A smooth, positive, lane-dependent value at grid point i of n, for array `which`.
double valueAt(int lane, int which, int i, int n) {
    const double x = static_cast<double>(i - 1) / static_cast<double>(n - 1);
    return (1.0 + 0.1 * lane + 0.03 * which) * (0.5 + std::sin(3.0 * x + 0.7 * which + 0.2 * lane) * 0.4);
}

double startOf(Pattern pattern, int lane, int which, int i, int n) {
    switch (pattern) {
    case Pattern::values:
    case Pattern::runaway: return valueAt(lane, which, i, n);
    case Pattern::zeros: return 0.0;
    case Pattern::negativeZeros: return -0.0;
    case Pattern::inletThird:
        if (3 * (i - 1) < n - 1) return valueAt(lane, which, i, n);
        return (i + which) % 3 == 0 ? -0.0 : 0.0;
    case Pattern::downstream: return 3 * (i - 1) < n - 1 ? -0.0 : valueAt(lane, which, i, n);
    case Pattern::signedZeros:
        if (i <= 3) return 0.0;
        // The states and the exchanges but release (which 3) and firm adhesion (which 4): -0.
        if (i <= 7) return which == 3 || which == 4 ? 0.0 : -0.0;
        return valueAt(lane, which, i, n);
    }
    return 0.0;
}

struct FineLaneCase {
    const char* name;
    int n;
    double shearStress;
    int exchanges; // the step is the dialogue's time step over this
};

void PrintTo(const FineLaneCase& c, std::ostream* out) { *out << c.name; }

class FineLaneSteps : public ::testing::TestWithParam<FineLaneCase> {};

// Five steps of each system, each lane of the block against its sweep point stepped alone by
// integrateStep from the same values; the block's patterns hold every lane kind at once.
TEST_P(FineLaneSteps, EveryLaneHasTheBitsOfItsPointSteppedAlone) {
    const FineLaneCase& c = GetParam();
    Conditions params = testing::exampleRates(testing::FlowInputs{c.shearStress, 5.0, 1.0});
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(params, plan, 600.0, 600.0);
    const RateCoefficients coefficients = rateCoefficients(params);
    const int n = c.n;
    const double h = dialogueOutputStep / c.exchanges;
    const Pattern patterns[sweepLanes] = {Pattern::values,     Pattern::zeros,   Pattern::downstream, Pattern::negativeZeros,
                                          Pattern::inletThird, Pattern::runaway, Pattern::signedZeros, Pattern::downstream};

    CouplingArrays landing(n);
    landing.Fland = landingFlux(params, n);
    const ResidualContext laneContext{params, coefficients, landing};
    ExactStepEngine lanes;
    ExactStepEngine alone;
    for (const DaeSystem system : {DaeSystem::nearWall, DaeSystem::contact, DaeSystem::rolling}) {
        SCOPED_TRACE("system " + std::to_string(static_cast<int>(system)));
        FineLaneGrid y;
        sizeLanes(y, n);
        FineLaneCoupling coupling;
        sizeLanes(coupling, n);
        std::vector<GridArray> ys(sweepLanes, GridArray(n));
        std::vector<CouplingArrays> couplings(sweepLanes, CouplingArrays(n));
        for (int l = 0; l < sweepLanes; ++l) {
            const auto at = static_cast<std::size_t>(l);
            CouplingArrays& one = couplings[at];
            one.Fland = landing.Fland;
            GridArray* arrays[] = {&one.Y1c, &one.Ffr, &one.Frf, &one.Fra, &one.Far, &one.Fcc1, &one.Fcc2, &one.Fcc};
            FineLaneGrid* laneArrays[] = {&coupling.Y1c, &coupling.Ffr, &coupling.Frf, &coupling.Fra,
                                          &coupling.Far, &coupling.Fcc1, &coupling.Fcc2, &coupling.Fcc};
            for (int i = 1; i <= n; ++i) {
                ys[at](i) = startOf(patterns[l], l, 0, i, n);
                y[static_cast<std::size_t>(i - 1)].lane[at] = ys[at](i);
                for (int a = 0; a < 8; ++a) {
                    // The exchanges are a small share of the populations.
                    double x = 1e-3 * startOf(patterns[l], l, a + 1, i, n);
                    if (patterns[l] == Pattern::runaway && i == n / 2) x = std::numeric_limits<double>::infinity();
                    (*arrays[a])(i) = x;
                    (*laneArrays[a])[static_cast<std::size_t>(i - 1)].lane[at] = x;
                }
            }
        }
        double tau = 0.0;
        std::vector<double> taus(sweepLanes, 0.0);
        std::vector<bool> failedAlone(sweepLanes, false);
        for (int step = 1; step <= 5; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const LaneStepOutcome outcome = lanes.integrateLanes(system, laneContext, coupling, tau, tau + h, y);
            for (int l = 0; l < sweepLanes; ++l) {
                const auto at = static_cast<std::size_t>(l);
                SCOPED_TRACE(std::string("lane ") + std::to_string(l) + ", " + nameOf(patterns[l]));
                if (failedAlone[at]) continue;
                const ResidualContext context{params, coefficients, couplings[at]};
                GridArray yp(n);
                const StepOutcome one = alone.integrateStep(system, context, taus[at], taus[at] + h, ys[at], yp);
                const bool laneFailed = (outcome.failedLanes >> l) & 1u;
                ASSERT_EQ(laneFailed, !one.succeeded);
                if (!one.succeeded) {
                    failedAlone[at] = true;
                    EXPECT_STREQ(outcome.failure, one.failure.c_str());
                    continue;
                }
                for (int i = 1; i <= n; ++i)
                    ASSERT_EQ(bitsOf(y[static_cast<std::size_t>(i - 1)].lane[at]), bitsOf(ys[at](i)))
                        << "grid point " << i << ": " << y[static_cast<std::size_t>(i - 1)].lane[at] << " against "
                        << ys[at](i);
            }
        }
        EXPECT_TRUE(failedAlone[5]) << "an infinite exchange fails its lane";
        EXPECT_FALSE(failedAlone[0]);
    }
    EXPECT_EQ(lanes.work().steps, 3 * 5 * sweepLanes);
}

const FineLaneCase fineLaneCases[] = {
    {"Grid21", 21, 2.0, 1},          {"Grid41", 41, 0.5, 1},          {"Grid81TwoExchanges", 81, 2.0, 2},
    {"Grid161", 161, 4.0, 1},        {"Grid321", 321, 1.0, 1},        {"Grid321EightExchanges", 321, 4.0, 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, FineLaneSteps, ::testing::ValuesIn(fineLaneCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FineLaneSteps, AreRefusedOnTheDialoguesGridAndInTheFastArithmetic) {
    Conditions params = testing::exampleRates();
    const RateCoefficients coefficients = rateCoefficients(params);
    CouplingArrays landing(21);
    const ResidualContext context{params, coefficients, landing};
    FineLaneCoupling coupling;
    FineLaneGrid y;
    double tau = 0.0;
    for (const int n : {11, 21}) {
        sizeLanes(coupling, n);
        sizeLanes(y, n);
        ExactStepEngine fast(0, Arithmetic::fast), other(41), plain;
        EXPECT_THROW(fast.integrateLanes(DaeSystem::nearWall, context, coupling, tau, 0.02, y), std::invalid_argument);
        EXPECT_THROW(other.integrateLanes(DaeSystem::nearWall, context, coupling, tau, 0.02, y), std::invalid_argument);
        if (n == 11) {
            EXPECT_THROW(plain.integrateLanes(DaeSystem::nearWall, context, coupling, tau, 0.02, y), std::invalid_argument);
        }
    }
    EXPECT_EQ(tau, 0.0);
}

// A batch of points that differ in their rate constants only, run together (side by side on the
// fine grids) against each point run alone (stepped by itself): every density, flag, status and
// choice of the ladder the same, to the bit.
struct BatchCase {
    const char* name;
    std::int32_t grid;
    std::int32_t exchanges; // per time step; 0: doubled until they settle, on the model's equations
    LandingForm landing;
    bool transmigration;
    int points;
    bool runaway;                      // the third point's capture runs away with one exchange
    std::optional<std::int32_t> finest; // the ladder of the refined equations up to this grid
    double seconds = 300.0;             // of flow
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

class FineLaneBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(FineLaneBatches, EveryPointGetsWhatItGetsAlone) {
    const BatchCase& c = GetParam();
    std::vector<PointRequest> batch;
    for (int k = 0; k < c.points; ++k) {
        PointRequest request;
        Conditions& conditions = request.conditions = testing::exampleRates();
        SweepPlan plan = testing::fixedRatePlan();
        testing::setDuration(conditions, plan, c.seconds, c.transmigration ? 600.0 : 0.0);
        conditions.rates.Theta_fr = c.runaway && k == 2 ? 2000.0 : 5.0 + 15.0 * k;
        conditions.rates.Theta_ra = 100.0 + 40.0 * k;
        request.times = {0.0, 0.111 * c.seconds, 0.5 * c.seconds, c.seconds};
        request.positions = {1, 2, 6, 11};
        request.gridPoints = c.grid;
        request.couplingSteps = std::max(c.exchanges, 1);
        request.landing = c.landing;
        if (c.exchanges == 0) {
            Refinement onGrid;
            onGrid.automaticGrid = false;
            onGrid.gridPoints = c.grid;
            request.refinement = onGrid;
        }
        if (c.finest) {
            Refinement ladder;
            ladder.maxGridPoints = *c.finest;
            request.refinement = ladder;
        }
        batch.push_back(request);
    }
    ExactStepEngine together;
    const std::vector<PointResult> results = runPoints(batch, together);
    ASSERT_EQ(results.size(), batch.size());
    std::int64_t aloneSteps = 0;
    for (std::size_t k = 0; k < batch.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        ExactStepEngine engine;
        const PointResult alone = runPoint(batch[k], engine);
        aloneSteps += engine.work().steps;
        ASSERT_EQ(results[k].ok(), alone.ok());
        EXPECT_EQ(results[k].choice.combination, alone.choice.combination);
        EXPECT_EQ(results[k].choice.settled, alone.choice.settled);
        EXPECT_EQ(bitsOf(results[k].choice.gridChange), bitsOf(alone.choice.gridChange));
        EXPECT_EQ(bitsOf(results[k].choice.couplingChange), bitsOf(alone.choice.couplingChange));
        if (!alone.ok()) {
            EXPECT_EQ(results[k].failure->message, alone.failure->message);
            EXPECT_EQ(results[k].failure->step, alone.failure->step);
            continue;
        }
        EXPECT_EQ(results[k].flags, alone.flags);
        for (std::size_t s = 0; s < alone.densities.size(); ++s)
            for (std::size_t v = 0; v < alone.densities[s].size(); ++v)
                ASSERT_EQ(bitsOf(results[k].densities[s][v]), bitsOf(alone.densities[s][v]))
                    << "state " << s << ", value " << v << ": " << results[k].densities[s][v] << " against "
                    << alone.densities[s][v];
    }
    if (c.runaway) {
        EXPECT_FALSE(results[2].ok()) << "Theta_fr 2000 /m runs away with one exchange";
        EXPECT_TRUE(results[3].ok()) << "the points after it in its block go on";
    }
    // The fine grids took the lanes: their engine counts a block's worth of steps at a time, also
    // where the block holds fewer points, and so more than the points alone.
    EXPECT_EQ(together.work().steps % sweepLanes, 0);
    EXPECT_GT(together.work().steps, aloneSteps);
}

const BatchCase batchCases[] = {
    {"Grid21RefinedOneExchange", 21, 1, LandingForm::secondOrder, true, 10, true, {}},
    {"Grid41RefinedTwoExchanges", 41, 2, LandingForm::secondOrder, false, 9, false, {}},
    {"Grid81RefinedNotAFullBlock", 81, 2, LandingForm::secondOrder, true, 3, false, {}},
    {"Grid161Refined", 161, 1, LandingForm::secondOrder, false, 5, false, {}},
    {"Grid21ModelsEquations", 21, 1, LandingForm::perSegment, true, 10, true, {}},
    {"Grid41AutomaticExchanges", 41, 0, LandingForm::perSegment, true, 6, false, {}},
    {"LadderUpTo81", 11, 1, LandingForm::secondOrder, true, 10, false, 81},
    {"LadderUpTo161WithoutTransmigration", 11, 1, LandingForm::secondOrder, false, 4, false, 161},
    // Long enough for the rolling cells' inlet layer to let its early steps go.
    {"Grid41RefinedOverAnHour", 41, 1, LandingForm::secondOrder, true, 9, false, {}, 3600.0},
};

INSTANTIATE_TEST_SUITE_P(Cases, FineLaneBatches, ::testing::ValuesIn(batchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each point's own settling asks for its levels one after another; run together, the points settle
// in rounds, each round running for every point still open the next level its settling asks for,
// side by side for the points that ask for the same one. So a batch takes exactly the steps that
// each point's own sequence of levels gives, grouped by round and level: no level runs that a
// settling does not read. The sequences come from settleRefinement on each point alone.
TEST(FineLaneBatches, TheLadderRunsEachLevelOnlyForThePointsWhoseSettlingReadsIt) {
    std::vector<PointRequest> batch;
    for (int k = 0; k < 12; ++k) {
        PointRequest request;
        Conditions& conditions = request.conditions = testing::exampleRates();
        SweepPlan plan = testing::fixedRatePlan();
        testing::setDuration(conditions, plan, 300.0, 600.0);
        // Constants far apart: the points start their exchanges at different counts and settle on
        // different grids.
        conditions.rates.Theta_fr = 5.0 * std::pow(1.6, k);
        conditions.rates.Theta_ra = 100.0 + 80.0 * (k % 5);
        request.times = {33.3, 150.0, 300.0};
        request.positions = {2, 6, 11};
        Refinement ladder;
        ladder.maxGridPoints = 161;
        request.refinement = ladder;
        batch.push_back(request);
    }
    auto atLevel = [](const PointRequest& request, RunLevel level) {
        PointRequest at = request;
        at.refinement.reset();
        at.gridPoints = level.gridPoints;
        at.couplingSteps = level.couplingSteps;
        at.landing = level.landing;
        return at;
    };
    // round -> level -> the points that read it in that round.
    std::map<std::size_t, std::map<RunLevel, int>> rounds;
    std::set<RunLevel> levels;
    std::size_t longest = 0, shortest = 1000;
    for (const PointRequest& request : batch) {
        ExactStepEngine engine;
        std::size_t round = 0;
        const bool transmigration = request.conditions.rates.hasTransmigration;
        settleRefinement(refinementFor(*request.refinement, request.conditions), [&](RunLevel level, StateValues& values) {
            ++rounds[round++][level];
            levels.insert(level);
            const PointResult result = runPoint(atLevel(request, level), engine);
            for (const CellState s : allCellStates) {
                const std::size_t k = static_cast<std::size_t>(s);
                if (s == CellState::transmigrated && !transmigration) values[k].clear();
                else values[k] = result.densities[k];
            }
            return result.ok();
        });
        longest = std::max(longest, round);
        shortest = std::min(shortest, round);
    }
    ASSERT_LT(shortest, longest) << "the points' ladders differ";
    // The steps one point takes at each level (the points share their flow and times).
    std::map<RunLevel, std::int64_t> stepsAt;
    for (const RunLevel& level : levels) {
        ExactStepEngine one;
        ASSERT_TRUE(runPoint(atLevel(batch.front(), level), one).ok());
        stepsAt[level] = one.work().steps;
    }
    std::int64_t expected = 0;
    for (const auto& [round, asked] : rounds)
        for (const auto& [level, points] : asked)
            // A lone point steps by itself; more take whole blocks of lanes.
            expected += points == 1 ? stepsAt[level] : sweepLanes * ((points + sweepLanes - 1) / sweepLanes) * stepsAt[level];
    ExactStepEngine together;
    const std::vector<PointResult> results = runPoints(batch, together);
    for (const PointResult& result : results) ASSERT_TRUE(result.ok());
    EXPECT_EQ(together.work().steps, expected);
}

} // namespace
} // namespace flowchamber
