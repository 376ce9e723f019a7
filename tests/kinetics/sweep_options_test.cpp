// The library's own sweep options: the engine, shorter coupling steps, and states at any time of
// flow. Each is checked against an independent way to the same numbers.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/kinetics/sweep_driver.hpp>
#include <flowchamber/testing/example_chamber.hpp>

namespace flowchamber {
namespace {

// The rolling and adherent cells at x* = 0.1, 0.5 and 1.0 as the observer hears them.
struct Densities {
    std::vector<double> values;
    void add(const SweepPointView& point) {
        for (int g : {2, 6, 11}) {
            values.push_back(point.rolling(g));
            values.push_back(point.adherent(g));
        }
    }
};

class Recorder final : public SweepObserver {
public:
    explicit Recorder(std::vector<double> times = {}) : times_(std::move(times)) {}
    bool observesStep(std::int32_t step) const override { return step % 7 == 0; }
    void afterTimeStep(std::int32_t step, const SweepPointView& point) override {
        steps.push_back(step);
        atSteps.add(point);
    }
    std::span<const double> observedTimes() const override { return times_; }
    void atTime(std::size_t time, const SweepPointView& point) override {
        timesHeard.push_back(time);
        atTimes.add(point);
    }
    void afterSweepPoint(const SweepPointView& point) override { atEnd.add(point); }

    std::vector<std::int32_t> steps;
    std::vector<std::size_t> timesHeard;
    Densities atSteps, atTimes, atEnd;

private:
    std::vector<double> times_;
};

struct ExampleRun {
    Conditions conditions = testing::exampleChamber();
    SweepPlan plan = testing::fixedRatePlan();
    ExampleRun(double Theta_fr, double Theta_ar, double totalTime = 300.0) {
        conditions.rates = RateConstants{Theta_fr, 500.0, 0.002, Theta_ar, 50.0, false, 0.0};
        testing::setDuration(conditions, plan, totalTime, 0.0);
    }
    double stepSeconds() const {
        return 2.0 * conditions.chamber.halfHeight / conditions.derived.settlingVelocity * plan.outputStep;
    }
};

double largestRelativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
    EXPECT_EQ(a.size(), b.size());
    double largest = 0.0;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
        largest = std::max(largest, std::abs(a[k] - b[k]) / std::max(std::abs(b[k]), 1e-12));
    return largest;
}

TEST(SweepEngine, ExactStepsAgreeWithIdaAtEveryObservedStep) {
    ExampleRun run(20.0, 0.001);
    testing::sweepRate(run.plan, RateConstant::fr, 20.0);
    Recorder ida, exact;
    runSweep(run.conditions, run.plan, ida, SweepOptions{2, nullptr, Engine::ida});
    runSweep(run.conditions, run.plan, exact, SweepOptions{2, nullptr, Engine::exact});
    EXPECT_EQ(exact.steps, ida.steps);
    EXPECT_LT(largestRelativeDifference(exact.atSteps.values, ida.atSteps.values), 1e-6);
    EXPECT_LT(largestRelativeDifference(exact.atEnd.values, ida.atEnd.values), 1e-6);
}

TEST(SweepTimes, AtAStepsEndTheStateIsThatOfTheStepAndInsideAStepItLiesBetweenItsNeighbours) {
    ExampleRun run(20.0, 0.001);
    const double step = run.stepSeconds();
    // Step 7's end, a hair before step 14's end (taken as its end), and halfway through step 21.
    Recorder recorder({7.0 * step, 14.0 * step * (1.0 - 1e-9), 20.5 * step});
    runSweep(run.conditions, run.plan, recorder, SweepOptions{1, nullptr, Engine::exact});
    ASSERT_EQ(recorder.timesHeard, (std::vector<std::size_t>{0, 1, 2}));
    const std::vector<double>& s = recorder.atSteps.values; // after steps 7, 14, 21, ...
    const std::vector<double>& t = recorder.atTimes.values;
    const std::size_t perObservation = 6;
    for (std::size_t k = 0; k < perObservation; ++k) {
        EXPECT_EQ(t[k], s[k]);                                         // step 7
        EXPECT_EQ(t[perObservation + k], s[perObservation + k]);       // step 14
        const double halfway = t[2 * perObservation + k], after21 = s[2 * perObservation + k];
        // The cells gather in the chamber: half a step before step 21 ends there are fewer.
        EXPECT_LT(halfway, after21) << k;
        EXPECT_GT(halfway, 0.9 * after21) << k;
    }
}

TEST(SweepTimes, OutsideTheRunAreRefused) {
    ExampleRun run(20.0, 0.001);
    Recorder late({400.0});
    EXPECT_THROW(runSweep(run.conditions, run.plan, late, SweepOptions{1, nullptr, Engine::exact}),
                 std::invalid_argument);
}

// Shorter exchanges converge: the change from k to 2k coupling steps halves with every doubling
// (first order in the coupling step), so the values approach a continuous exchange.
TEST(CouplingSteps, ConvergeAtFirstOrderTowardContinuousExchange) {
    std::vector<std::vector<double>> ends;
    for (std::int32_t k : {4, 8, 16, 32}) {
        ExampleRun run(20.0, 0.5);
        run.plan.couplingSteps = k;
        Recorder recorder;
        runSweep(run.conditions, run.plan, recorder, SweepOptions{1, nullptr, Engine::exact});
        ends.push_back(recorder.atEnd.values);
    }
    const double first = largestRelativeDifference(ends[0], ends[1]);
    const double second = largestRelativeDifference(ends[1], ends[2]);
    const double third = largestRelativeDifference(ends[2], ends[3]);
    EXPECT_GT(first, 1e-6) << "the coupling step must matter at Theta_ar 0.5 /s";
    EXPECT_NEAR(first / second, 2.0, 0.3);
    EXPECT_NEAR(second / third, 2.0, 0.3);
}

// Where one exchange per step overshoots (Theta_ar * dt above 1 turns adherent cells negative),
// shorter exchanges keep every density positive.
TEST(CouplingSteps, RemoveTheOvershootOfOneExchangePerStep) {
    for (std::int32_t k : {1, 4}) {
        ExampleRun run(20.0, 1.25);
        run.plan.couplingSteps = k;
        Recorder recorder;
        runSweep(run.conditions, run.plan, recorder, SweepOptions{1, nullptr, Engine::exact});
        double lowest = 0.0;
        for (double v : recorder.atSteps.values) lowest = std::min(lowest, v);
        if (k == 1) EXPECT_LT(lowest, 0.0);
        else EXPECT_GE(lowest, 0.0);
    }
}

} // namespace
} // namespace flowchamber
