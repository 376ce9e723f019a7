// The library's single-point run, its "auto" coupling rule and its in-order runner, each checked
// against an independent way to the same answer: exact steps of the same equations by the test
// reference integrator, the doubling rule worked by hand on values of known convergence, and
// plain loops.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/parallel.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/kinetics/sweep_driver.hpp>
#include <flowchamber/model/densities.hpp>
#include <flowchamber/testing/exact_step_integrator.hpp>
#include <flowchamber/testing/states_at_times.hpp>
#include <flowchamber/testing/example_chamber.hpp>

namespace flowchamber {
namespace {

// The states that the sweep driver on the slow reference integrator reaches at the given times.
using AtTimes = testing::StatesAtTimes;

Conditions run300s(double Theta_fr) {
    Conditions c = testing::exampleRates();
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(c, plan, 300.0, 0.0);
    c.rates.Theta_fr = Theta_fr;
    return c;
}

TEST(PointRun, DensitiesPerCm2AreThoseOfExactStepsAtEveryEngineAndCoupling) {
    const std::vector<double> times = {12.5, 100.0, 299.0};
    const std::vector<int> positions = {11, 2, 6};
    for (const Engine engine : {Engine::exact, Engine::ida})
        for (const std::int32_t coupling : {1, 4}) {
            SCOPED_TRACE(std::string(engine == Engine::exact ? "exact" : "IDA") + ", coupling " + std::to_string(coupling));
            Conditions c = testing::exampleRates();
            SweepPlan plan = testing::fixedRatePlan();
            testing::setDuration(c, plan, 300.0, 0.0);
            c.rates.Theta_fr = 20.0;
            plan.couplingSteps = coupling;
            AtTimes reference(times);
            testing::ExactStepIntegrator exact;
            DaeIntegrator* integrators[] = {&exact};
            RatePoint rates;
            rates.index.fill(1);
            for (const RateConstant r : allRateConstants) rates.value[static_cast<std::size_t>(r)] = rateValue(c.rates, r);
            runSweep(c, plan, std::span<const RatePoint>(&rates, 1), reference, integrators);

            PointRequest request{c, coupling, {}, times, positions};
            const PointResult result = runPoint(request, *makeEngine(engine));
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(result.couplingSteps, coupling);
            const double tolerance = engine == Engine::exact ? 1e-9 : 1e-5;
            for (std::size_t t = 0; t < times.size(); ++t)
                for (std::size_t k = 0; k < positions.size(); ++k) {
                    const int g = positions[k];
                    const double rolling = rollingCellsPerCm2(c, reference.rolling[t](g));
                    const double adherent = adherentCellsPerCm2(c, reference.adherent[t](g));
                    EXPECT_NEAR(result.at(CellState::rolling, t, k), rolling, tolerance * std::abs(rolling) + 1e-9);
                    EXPECT_NEAR(result.at(CellState::adherent, t, k), adherent, tolerance * std::abs(adherent) + 1e-9);
                    EXPECT_EQ(result.at(CellState::transmigrated, t, k), 0.0) << "no transmigration";
                    EXPECT_EQ(result.flags[t * positions.size() + k], 0u);
                }
        }
}

// Points run together give each point what it gets alone, to the bit, on both engines and grids:
// side by side in lanes (exact engine, 11 points) or one after the other. A point whose exchange runs
// away fails alone; the points after it still run. Requests that differ in more than their rate
// constants run one by one.
TEST(PointRun, PointsRunTogetherGetWhatEachGetsAlone) {
    struct Case {
        const char* name;
        Engine engine;
        std::int32_t grid, coupling;
        LandingForm landing = LandingForm::perSegment;
    };
    for (const Case& c : {Case{"exact, 11 points", Engine::exact, 11, 1}, Case{"exact, 11 points, 2 exchanges", Engine::exact, 11, 2},
                          Case{"exact, 11 points, refined equations", Engine::exact, 11, 1, LandingForm::secondOrder},
                          Case{"exact, 11 points, refined equations, 2 exchanges", Engine::exact, 11, 2, LandingForm::secondOrder},
                          Case{"exact, 21 points", Engine::exact, 21, 1}, Case{"IDA", Engine::ida, 11, 1}}) {
        SCOPED_TRACE(c.name);
        std::vector<PointRequest> requests;
        for (const double fr : {5.0, 40.0, 2000.0, 80.0, 120.0, 160.0, 200.0, 240.0, 300.0, 10.0}) {
            PointRequest request{run300s(fr), c.coupling, {}, {33.3, 150.0, 300.0}, {1, 4, 11}, c.grid, c.landing};
            request.conditions.rates.Theta_ra = 2.0 * fr + 100.0;
            requests.push_back(request);
        }
        // A different flow: not together with the others.
        std::vector<PointRequest> mixed = requests;
        mixed[5].conditions.flow.shearStress *= 2.0;
        EXPECT_TRUE(differInRateConstantsOnly(requests[0], requests[9]));
        EXPECT_FALSE(differInRateConstantsOnly(mixed[0], mixed[5]));

        for (const std::vector<PointRequest>* batch : {&requests, &mixed}) {
            const std::vector<PointResult> together = runPoints(*batch, *makeEngine(c.engine));
            ASSERT_EQ(together.size(), batch->size());
            for (std::size_t k = 0; k < batch->size(); ++k) {
                const PointResult alone = runPoint((*batch)[k], *makeEngine(c.engine));
                ASSERT_EQ(together[k].ok(), alone.ok()) << "point " << k;
                if (!alone.ok()) {
                    EXPECT_EQ(together[k].failure->message, alone.failure->message);
                    EXPECT_EQ(together[k].failure->step, alone.failure->step);
                    continue;
                }
                EXPECT_EQ(together[k].flags, alone.flags) << "point " << k;
                for (std::size_t s = 0; s < alone.densities.size(); ++s)
                    for (std::size_t v = 0; v < alone.densities[s].size(); ++v)
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(together[k].densities[s][v]),
                                  std::bit_cast<std::uint64_t>(alone.densities[s][v]))
                            << "point " << k << ", state " << s << ", value " << v;
            }
            if (c.coupling == 1) {
                EXPECT_FALSE(together[2].ok()) << "Theta_fr 2000 /m runs away with one exchange";
            }
        }
    }
}

// Theta_fr at 1500 /m puts more cells into rolling per time step than the contact band holds: with
// one exchange per time step the values go negative, and the run says so; with 64 they do not.
TEST(PointRun, FlagsNegativeDensities) {
    const struct {
        double Theta_fr;
        std::int32_t coupling;
        bool negative;
    } cases[] = {{1500.0, 1, true}, {1500.0, 64, false}, {20.0, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("Theta_fr " + std::to_string(c.Theta_fr) + ", coupling " + std::to_string(c.coupling));
        PointRequest request{run300s(c.Theta_fr), c.coupling, {}, {60.0, 150.0, 300.0}, {2, 3, 5, 9}};
        const PointResult result = runPoint(request, *makeEngine(Engine::exact));
        ASSERT_TRUE(result.ok());
        bool anyNegative = false;
        for (std::size_t k = 0; k < result.flags.size(); ++k) {
            const bool below = result.densities[0][k] < 0.0 || result.densities[1][k] < 0.0;
            if ((result.flags[k] & valueNegative) != 0) {
                anyNegative = true;
                EXPECT_TRUE(below) << "flagged without a value below zero at " << k;
            }
        }
        EXPECT_EQ(anyNegative, c.negative);
    }
}

// One batch may mix every way of asking: one run, a fixed combination, a fixed and an automatic
// refinement, tangents, a point that runs away. Each gets what it gets asked alone, to the bit, with
// its own status: the failing one fails alone, and the points after it in its group still run.
TEST(PointRun, ABatchOfEveryKindOfRequestGivesEachWhatItGetsAlone) {
    const Combination extrapolated{{WeightedRun{2.0, RunLevel{21, 2}}, WeightedRun{-1.0, RunLevel{21, 1}}}, RunLevel{21, 2}};
    Refinement fixedGrid;
    fixedGrid.automaticGrid = false;
    fixedGrid.gridPoints = 11;
    fixedGrid.automaticCoupling = false;
    fixedGrid.couplingSteps = 2;
    Refinement exchangesAuto = fixedGrid;
    exchangesAuto.automaticCoupling = true;
    struct Kind {
        const char* name;
        std::optional<Combination> combination;
        std::optional<Refinement> refinement;
        std::vector<RateConstant> tangents;
    };
    const Kind kinds[] = {{"one run", {}, {}, {}},
                          {"a fixed combination", extrapolated, {}, {}},
                          {"a fixed combination with tangents", extrapolated, {}, {RateConstant::fr, RateConstant::cc}},
                          {"one run with tangents", {}, {}, {RateConstant::ra}},
                          {"a fixed refinement", {}, fixedGrid, {}},
                          {"automatic exchanges", {}, exchangesAuto, {}}};
    std::vector<PointRequest> batch;
    std::vector<std::string> names;
    for (const Kind& kind : kinds)
        for (const double fr : {20.0, 2000.0, 60.0}) {
            PointRequest request{run300s(fr), 1, {}, {33.3, 150.0, 300.0}, {1, 4, 11}};
            request.combination = kind.combination;
            request.refinement = kind.refinement;
            request.tangents = kind.tangents;
            batch.push_back(request);
            names.push_back(std::string(kind.name) + ", Theta_fr " + std::to_string(fr));
        }
    const std::vector<PointResult> together = runPoints(batch, *makeEngine(Engine::exact));
    ASSERT_EQ(together.size(), batch.size());
    int failed = 0;
    for (std::size_t k = 0; k < batch.size(); ++k) {
        SCOPED_TRACE(names[k]);
        const PointResult alone = runPoint(batch[k], *makeEngine(Engine::exact));
        ASSERT_EQ(together[k].ok(), alone.ok());
        EXPECT_EQ(together[k].choice.combination, alone.choice.combination);
        EXPECT_EQ(together[k].choice.settled, alone.choice.settled);
        if (!alone.ok()) {
            ++failed;
            EXPECT_EQ(together[k].failure->message, alone.failure->message);
            continue;
        }
        EXPECT_EQ(together[k].flags, alone.flags);
        EXPECT_EQ(together[k].tangents.constants, batch[k].tangents);
        ASSERT_EQ(together[k].tangents.densities.size(), batch[k].tangents.size());
        for (std::size_t s = 0; s < alone.densities.size(); ++s)
            for (std::size_t v = 0; v < alone.densities[s].size(); ++v) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(together[k].densities[s][v]),
                          std::bit_cast<std::uint64_t>(alone.densities[s][v]))
                    << "state " << s << ", value " << v;
                for (std::size_t t = 0; t < batch[k].tangents.size(); ++t)
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(together[k].tangents.densities[t][s][v]),
                              std::bit_cast<std::uint64_t>(alone.tangents.densities[t][s][v]))
                        << "tangent " << t << ", state " << s << ", value " << v;
            }
    }
    EXPECT_GT(failed, 0) << "Theta_fr 2000 /m runs away with one exchange on 11 points";
    EXPECT_LT(failed, static_cast<int>(batch.size()) / 3);
}

TEST(PointRun, RefusesReadingsOutsideTheRun) {
    const Conditions c = run300s(20.0);
    const struct {
        const char* what;
        PointRequest request;
    } cases[] = {
        {"steps and times", PointRequest{c, 1, {3}, {10.0}, {6}}},
        {"a step beyond the run", PointRequest{c, 1, {100000}, {}, {6}}},
        {"a time beyond the run", PointRequest{c, 1, {}, {1000.0}, {6}}},
        {"a grid point off the grid", PointRequest{c, 1, {}, {10.0}, {12}}},
        {"a grid that is not the model's", PointRequest{c, 1, {}, {10.0}, {6}, 15}},
        {"a combination and a refinement", PointRequest{c, 1, {}, {10.0}, {6}, 11, LandingForm::perSegment,
                                                        singleRun(RunLevel{}), dialogueRefinement()}},
    };
    for (const auto& k : cases) EXPECT_THROW(runPoint(k.request, *makeEngine(Engine::exact)), std::invalid_argument) << k.what;
}

// Values that converge at first order in the exchanges, v(n) = 1 + a / n, beside a value of 2 of
// the same state that does not move, worked by hand: the change from n to 2n is a / 2n, measured
// against the state's largest value, 2.
TEST(CouplingRule, EachStateCountsAgainstItsOwnLargestValue) {
    // Adherent values a thousand times the rolling ones do not hide a change of the rolling ones.
    const StateValues coarse = {std::vector<double>{1.0, 0.5}, std::vector<double>{1000.0, 800.0}, std::vector<double>{}};
    const StateValues fine = {std::vector<double>{1.1, 0.5}, std::vector<double>{1000.0, 800.0}, std::vector<double>{}};
    EXPECT_NEAR(couplingChange(coarse, fine), 0.1 / 1.1, 1e-15);
    StateValues broken = fine;
    broken[1][0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(couplingChange(coarse, broken), std::numeric_limits<double>::infinity());
    EXPECT_EQ(couplingChange(fine, fine), 0.0);
}

TEST(ParallelRunner, TakesEveryItemInOrderWhateverTheThreads) {
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::size_t count = 50;
        InOrderRunner runner(count, threads, 2 * threads);
        std::vector<std::size_t> slots(runner.window());
        std::vector<std::size_t> taken;
        std::mutex seen;
        std::vector<unsigned> workers;
        const std::size_t done = runner.run(
            [&](unsigned thread, std::size_t k) {
                slots[k % runner.window()] = k * k;
                const std::lock_guard lock(seen);
                workers.push_back(thread);
            },
            [&](std::size_t k) {
                EXPECT_EQ(slots[k % runner.window()], k * k);
                taken.push_back(k);
            });
        EXPECT_EQ(done, count);
        ASSERT_EQ(taken.size(), count);
        for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(taken[k], k);
        for (const unsigned t : workers) EXPECT_LT(t, threads);
    }
}

TEST(ParallelRunner, AFailureReachesTheCallerAfterEveryItemBeforeIt) {
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        InOrderRunner runner(40, threads, 8);
        std::vector<std::size_t> taken;
        EXPECT_THROW(runner.run(
                         [&](unsigned, std::size_t k) {
                             if (k == 17) throw std::runtime_error("item 17");
                         },
                         [&](std::size_t k) { taken.push_back(k); }),
                     std::runtime_error);
        ASSERT_EQ(taken.size(), 17u);
        EXPECT_EQ(taken.back(), 16u);
        EXPECT_TRUE(runner.abandoned().load());
    }
}

TEST(ParallelRunner, StopsDrawingOnceAskedAndTakesWhatWasDrawn) {
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::atomic<bool> stop{false};
        InOrderRunner runner(1000, threads, 6);
        std::vector<std::size_t> taken;
        const std::size_t done = runner.run([&](unsigned, std::size_t) {},
                                            [&](std::size_t k) {
                                                taken.push_back(k);
                                                if (k == 9) stop = true;
                                            },
                                            &stop);
        EXPECT_EQ(done, taken.size());
        EXPECT_GE(done, 10u);
        EXPECT_LE(done, 10u + runner.window());
        for (std::size_t k = 0; k < taken.size(); ++k) EXPECT_EQ(taken[k], k);
    }
}

TEST(ParallelRunner, ThreadCountIsTheWishWithinTheTasks) {
    EXPECT_EQ(threadCount(3, 10), 3u);
    EXPECT_EQ(threadCount(8, 2), 2u);
    EXPECT_EQ(threadCount(5, 0), 1u);
    EXPECT_GE(threadCount(0, 1000), 1u);
    EXPECT_EQ(threadCount(0, 1), 1u);
    EXPECT_LE(threadCount(0, 1000), usableCpus());
    std::vector<int> squares(100, -1);
    parallelFor(squares.size(), 4, [&](unsigned, std::size_t k) { squares[k] = static_cast<int>(k * k); });
    for (std::size_t k = 0; k < squares.size(); ++k) EXPECT_EQ(squares[k], static_cast<int>(k * k));
}

// The CPUs a job may use: its binding, capped by what Slurm gave the step; an empty or unreadable
// SLURM_CPUS_PER_TASK is one CPU, never the machine.
TEST(ParallelRunner, UsableCpusAreTheBindingCappedBySlurmsShare) {
    struct Case {
        unsigned affinity, machine;
        const char* slurm;
        unsigned expected;
    };
    const Case cases[] = {
        {4, 16, nullptr, 4},  // bound to 4 of 16 cores
        {0, 16, nullptr, 16}, // no mask readable: the machine
        {0, 0, nullptr, 1},   // nothing known: one
        {16, 16, "2", 2},     // the job step's share
        {2, 16, "8", 2},      // never more than the binding
        {16, 16, "", 1},      // set but empty: Slurm's "not asked for"
        {16, 16, "x3", 1},    // unreadable: one, not the machine
        {16, 16, "0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.affinity) + " bound, " + (c.slurm ? c.slurm : "no Slurm"));
        EXPECT_EQ(usableCpus(c.affinity, c.machine, c.slurm), c.expected);
    }
}

} // namespace
} // namespace flowchamber
