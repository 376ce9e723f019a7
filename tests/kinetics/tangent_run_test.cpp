// Tangents carried through a run against central differences of the same runs: for every rate
// constant, on the dialogue's grid and a finer one, in the model's equations and the refined ones
// (whose rolling cells carry their inlet layer along the cells' paths), with one and two exchanges
// per time step, with and without transmigration, read at times on and between the time steps; and
// through a fixed combination of runs as the fit's refined model makes it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/model/input_units.hpp>
#include <flowchamber/testing/example_chamber.hpp>

namespace flowchamber {
namespace {

PointRequest requestOf(double transmigrationTime, std::int32_t grid, std::int32_t exchanges,
                       LandingForm landing = LandingForm::perSegment, double totalTime = 300.0) {
    Conditions c = testing::exampleRates();
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(c, plan, totalTime, transmigrationTime);
    // Values near the README's fit, where the exchanges are lively.
    c.rates.Theta_fr = 20.0;
    c.rates.Theta_ar = 0.01;
    PointRequest request;
    request.conditions = c;
    request.couplingSteps = exchanges;
    request.gridPoints = grid;
    request.landing = landing;
    request.times = {12.5, 151.0, 300.0}; // inside the first step, between steps, at the end
    request.positions = {2, 6, 11};
    return request;
}

PointRequest withLogMoved(PointRequest request, RateConstant r, double delta) {
    rateValue(request.conditions.rates, r) *= std::exp(delta);
    return request;
}

// The central difference in the log constant, extrapolated from steps delta and delta / 2:
// (4 D(delta / 2) - D(delta)) / 3 cancels the delta^2 error of each (some 1e-7 of the tangent at
// delta = 1e-3, the values being smooth in the constants), leaving delta^4 terms and the rounding of
// the values over delta, both near 1e-11 of the tangent.
template <typename Run> std::array<std::vector<double>, cellStateCount> centralDifference(Run run, const PointRequest& request,
                                                                                           RateConstant r, double delta) {
    std::array<std::vector<double>, cellStateCount> d;
    for (const double step : {delta, delta / 2.0}) {
        const PointResult up = run(withLogMoved(request, r, step));
        const PointResult down = run(withLogMoved(request, r, -step));
        EXPECT_TRUE(up.ok() && down.ok());
        const double weight = step == delta ? -1.0 / 3.0 : 4.0 / 3.0;
        for (std::size_t s = 0; s < cellStateCount; ++s) {
            d[s].resize(up.densities[s].size(), 0.0);
            for (std::size_t k = 0; k < up.densities[s].size(); ++k)
                d[s][k] += weight * ((up.densities[s][k] - down.densities[s][k]) / (2.0 * step));
        }
    }
    return d;
}

// Each state's tangents against the differences, relative to the largest tangent of that state. The
// checks ask for 1e-8: measured, the two agree to 1e-10 on single runs and 1.5e-10 through the
// combination below (whose weights add up the rounding of four runs); a term of the exchange left
// out of the tangents, such as the floor's cover, shows far above it.
void expectTangentsNear(const PointTangents& tangents, std::size_t t,
                        const std::array<std::vector<double>, cellStateCount>& reference, double tolerance) {
    for (std::size_t s = 0; s < cellStateCount; ++s) {
        const std::vector<double>& got = tangents.densities[t][s];
        ASSERT_EQ(got.size(), reference[s].size());
        double scale = 0.0;
        for (const double v : reference[s]) scale = std::max(scale, std::abs(v));
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], reference[s][k], tolerance * scale + 1e-12)
                << "state " << s << ", value " << k << " (largest tangent of the state " << scale << ")";
    }
}

TEST(TangentRun, EveryConstantsTangentsAreTheCentralDifferencesOfTheRuns) {
    struct Case {
        double transmigrationTime;
        std::int32_t grid, exchanges;
        LandingForm landing = LandingForm::perSegment;
        double thetaCc = 0.002;
        double totalTime = 300.0;
        double rollingUmPerS = 5.0;
    };
    // On 21 and 41 points the rolling front (x* 0.075 after 300 s) passes grid points, so the
    // refined equations' correction along the paths is under way.
    const Case cases[] = {{0.0, 11, 1},  {600.0, 11, 1}, {0.0, 11, 2}, {600.0, 21, 1}, {0.0, 41, 2},
                          {600.0, 11, 2, LandingForm::secondOrder}, {600.0, 21, 1, LandingForm::secondOrder},
                          {0.0, 41, 2, LandingForm::secondOrder},
                          // with these constants capture by bound cells outweighs release and
                          // adhesion, and the layer's correction grows along the paths; with less
                          // of it, it decays
                          {600.0, 21, 1, LandingForm::secondOrder, 0.0005},
                          // rolling fast, the front passes the outlet within the run: the layer
                          // lets go of the steps the outlet no longer needs
                          {600.0, 21, 2, LandingForm::secondOrder, 0.002, 600.0, 200.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE("transmigration time " + std::to_string(k.transmigrationTime) + ", " + std::to_string(k.grid) +
                     " points, " + std::to_string(k.exchanges) + " exchanges, " +
                     (k.landing == LandingForm::secondOrder ? "refined" : "the model's") + " equations, Theta_cc " +
                     std::to_string(k.thetaCc) + ", " + std::to_string(k.totalTime) + " s, rolling at " +
                     std::to_string(k.rollingUmPerS) + " um/s");
        PointRequest request = requestOf(k.transmigrationTime, k.grid, k.exchanges, k.landing, k.totalTime);
        request.conditions.rates.Theta_cc = k.thetaCc;
        request.conditions.flow.rollingVelocity = rollingVelocityFromMicrometresPerSecond(k.rollingUmPerS);
        const auto engine = makeEngine(Engine::exact, StepLengths::many);
        const std::vector<RateConstant> constants(allRateConstants.begin(), allRateConstants.end());
        PointRequest moved = request;
        moved.tangents = constants;
        const PointResult result = runPoint(moved, *engine);
        ASSERT_TRUE(result.ok());
        const PointTangents& tangents = result.tangents;
        // The values are those of the plain run, to the bit.
        const PointResult plain = runPoint(request, *makeEngine(Engine::exact));
        EXPECT_EQ(result.densities, plain.densities);
        EXPECT_EQ(result.flags, plain.flags);
        ASSERT_EQ(tangents.densities.size(), constants.size());
        for (std::size_t t = 0; t < constants.size(); ++t) {
            SCOPED_TRACE(std::string(keyOf(constants[t])));
            const auto run = [&](const PointRequest& r) { return runPoint(r, *engine); };
            expectTangentsNear(tangents, t, centralDifference(run, request, constants[t], 1e-3), 1e-8);
            if (k.transmigrationTime == 0.0) {
                for (const double v : tangents.densities[t][static_cast<std::size_t>(CellState::transmigrated)])
                    EXPECT_EQ(v, 0.0);
            }
        }
        // A subset in another order reports in that order.
        PointRequest some = request;
        some.tangents = {RateConstant::rf, RateConstant::fr};
        const PointTangents two = runPoint(some, *engine).tangents;
        EXPECT_EQ(two.densities[0], tangents.densities[static_cast<std::size_t>(RateConstant::rf)]);
        EXPECT_EQ(two.densities[1], tangents.densities[static_cast<std::size_t>(RateConstant::fr)]);
    }
}

// The refined model is a fixed weighted sum of runs: its tangents, the same sum of theirs.
TEST(TangentRun, ACombinationsTangentsAreTheCentralDifferencesOfTheCombination) {
    const PointRequest request = requestOf(600.0, 11, 1);
    Combination combination;
    // Grids 21 and 41 extrapolated, each with 1 and 2 exchanges extrapolated.
    combination.runs = {{4.0, {41, 2}}, {-2.0, {41, 1}}, {-2.0, {21, 2}}, {1.0, {21, 1}}};
    combination.finest = RunLevel{41, 2};
    const auto engine = makeEngine(Engine::exact, StepLengths::many);
    const std::vector<RateConstant> constants = {RateConstant::fr, RateConstant::ra, RateConstant::ar};
    PointRequest combined = request;
    combined.combination = combination;
    PointRequest moved = combined;
    moved.tangents = constants;
    const PointResult result = runPoint(moved, *engine);
    ASSERT_TRUE(result.ok());
    const PointTangents& tangents = result.tangents;
    EXPECT_EQ(result.densities, runPoint(combined, *engine).densities);
    for (std::size_t t = 0; t < constants.size(); ++t) {
        SCOPED_TRACE(std::string(keyOf(constants[t])));
        const auto run = [&](const PointRequest& r) {
            PointRequest at = r;
            at.combination = combination;
            return runPoint(at, *engine);
        };
        expectTangentsNear(tangents, t, centralDifference(run, request, constants[t], 1e-3), 1e-8);
    }
}

// Tangents that would not be those of the run beside them are refused: IDA carries none, the fast
// arithmetic's values are not the exact tangents' run, and a constant asked twice is a caller's slip.
TEST(TangentRun, RunsWhoseTangentsWouldNotBeTheirsAreRefused) {
    const auto ida = makeEngine(Engine::ida);
    EXPECT_FALSE(ida->carriesTangents());
    const auto fast = makeEngine(Engine::exact, StepLengths::few, Arithmetic::fast);
    const auto exact = makeEngine(Engine::exact);
    PointRequest one = requestOf(0.0, 11, 1), twice = one, refined = one;
    one.tangents = {RateConstant::fr};
    twice.tangents = {RateConstant::fr, RateConstant::ra, RateConstant::fr};
    // A refinement's combination moves with the constants: its tangents would not be a fixed sum's.
    refined.tangents = one.tangents;
    refined.refinement = Refinement{};
    EXPECT_THROW(runPoint(one, *ida), std::invalid_argument);
    EXPECT_THROW(runPoint(one, *fast), std::invalid_argument);
    EXPECT_THROW(runPoint(twice, *exact), std::invalid_argument);
    EXPECT_THROW(runPoint(refined, *exact), std::invalid_argument);
    EXPECT_NO_THROW(runPoint(one, *exact));
}

} // namespace
} // namespace flowchamber
