// The exact step engine against the program's IDA adapter: nanoseconds per time step of one sweep
// point (split into the driver's own work and the engine's), then the whole example sweep
// (examples/fr_ra.answers: Theta_fr x Theta_ra, 100 sweep points) over 300 s and 3600 s of flow on
// one and on two threads, with the speed-up and the largest deviation of the exact tables from
// IDA's; then the fast arithmetic (reciprocals, fused multiply-adds) against the exact one on the
// example over an hour: its cost per point-step and its distance from the exact tables.
//
//   bench_exact_steps [total time in s ...]      default: 300 3600
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "classic/computation.hpp"
#include <flowchamber/kinetics/dae_integrator.hpp>
#include "kinetics/exact_step_engine.hpp"
#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/testing/one_by_one.hpp>
#include <flowchamber/kinetics/ida_integrator.hpp>
#include "kinetics/landing_flux.hpp"
#include "thread_clock.hpp"

namespace {

using namespace flowchamber;

double secondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using bench::threadSeconds;

// CPU time of this thread: on a shared machine it leaves out the time the thread waited for a core.
double cpuSecondsOf(const std::function<void()>& run) {
    const double start = threadSeconds();
    run();
    return threadSeconds() - start;
}

// The best of a few runs: the machine is shared, and the best is the one least disturbed.
double bestOf(int runs, double (*measure)(const std::function<void()>&), const std::function<void()>& run) {
    double best = measure(run);
    for (int k = 1; k < runs; ++k) best = std::min(best, measure(run));
    return best;
}
double bestSecondsOf(int runs, const std::function<void()>& run) { return bestOf(runs, secondsOf, run); }
double bestCpuSecondsOf(int runs, const std::function<void()>& run) { return bestOf(runs, cpuSecondsOf, run); }


// Only takes the step: what is left of a time step is the driver's own work (the explicit update
// of the adherent and transmigrated cells, the new exchange rates, the bookkeeping).
class NoStep final : public DaeIntegrator {
public:
    StepOutcome integrateStep(DaeSystem, const ResidualContext&, double& tau, double tout, GridArray&,
                              GridArray&) override {
        tau = tout;
        return StepOutcome{};
    }
};

double largestRelativeDeviation(const ResultTables& got, const ResultTables& want) {
    double largest = 0.0;
    const DensityTable* pairs[][2] = {{&got.rolling, &want.rolling},
                                      {&got.adherent, &want.adherent},
                                      {&got.transmigrated, &want.transmigrated}};
    for (const auto& pair : pairs)
        for (std::size_t k = 0; k < pair[0]->cells.size(); ++k) {
            const double w = pair[1]->cells[k];
            if (std::abs(w) >= 1.0) largest = std::max(largest, std::abs(pair[0]->cells[k] - w) / std::abs(w));
        }
    return largest;
}

// Time steps of one sweep point (the busiest corner of the example) over an hour of flow. A run
// also forms the landing flux and the sweep points once; that set-up is timed on a run of one time
// step and taken off, so the figures are per time step.
void timeOneSweepPoint() {
    Conditions params = testing::exampleRates();
    params.rates.Theta_fr = 50.0;
    params.rates.Theta_ra = 1000.0;
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(params, plan, 3600.0, 600.0);
    SweepPlan oneStep = plan;
    oneStep.timeStepCount = 1;
    const double steps = plan.timeStepCount - 1;
    std::ostringstream screen;
    ResultTables tables;
    struct PerStep {
        double setUp, perStep;
    };
    auto perStep = [&](DaeIntegrator& integrator, int runs) {
        const double whole = bestCpuSecondsOf(runs, [&] { computeTables(params, plan, tables, screen, integrator); });
        const double setUp = bestCpuSecondsOf(runs, [&] { computeTables(params, oneStep, tables, screen, integrator); });
        return PerStep{setUp, (whole - setUp) / steps};
    };

    ExactStepEngine engine;
    const PerStep exact = perStep(engine, 30);
    NoStep none;
    const PerStep driver = perStep(none, 30);
    IdaIntegrator ida;
    const PerStep idaStep = perStep(ida, 2);

    // The engine's three system steps alone, called directly on a state of the run.
    const RateCoefficients coefficients = rateCoefficients(params);
    CouplingArrays coupling;
    coupling.Fland = landingFlux(params);
    for (int i = 1; i <= gridPointCount; ++i) {
        coupling.Ffr(i) = 0.3 * i;
        coupling.Fcc1(i) = 0.01 * i;
        coupling.Fcc2(i) = 0.002 * i;
        coupling.Fcc(i) = coupling.Fcc1(i) + coupling.Fcc2(i);
        coupling.Frf(i) = 0.05 * i;
        coupling.Fra(i) = 0.2 * i;
    }
    const ResidualContext context{params, coefficients, coupling};
    GridArray y[3], yp[3];
    const int repeats = 200000;
    const double systemsOnly = bestCpuSecondsOf(5, [&] {
        double tau[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < repeats; ++k) {
            for (int s = 0; s < 3; ++s) {
                const auto system = static_cast<DaeSystem>(s);
                engine.integrateStep(system, context, tau[s], tau[s] + plan.outputStep, y[s], yp[s]);
            }
            coupling.Y1c = y[0];
        }
    });

    const double ns = 1e9;
    std::printf("== one sweep point (Theta_fr 50 /m, Theta_ra 1000 /m), %d time steps of %.4f s\n",
                plan.timeStepCount, plan.outputStep * 2.0 * params.chamber.halfHeight / params.derived.settlingVelocity);
    std::printf("  set-up of a run (landing flux, sweep points)  %9.1f us\n", driver.setUp * 1e6);
    std::printf("  exact steps through the driver                %9.1f ns per time step\n", exact.perStep * ns);
    std::printf("    of which the driver's own work              %9.1f ns (explicit update, exchange rates)\n",
                driver.perStep * ns);
    std::printf("    the three system steps alone                %9.1f ns (called directly, no driver)\n",
                systemsOnly / repeats * ns);
    std::printf("  IDA through the driver                        %9.1f ns per time step\n", idaStep.perStep * ns);
    std::printf("  speed-up of exact steps over IDA              %9.1f x\n", idaStep.perStep / exact.perStep);
    std::fflush(stdout);
}

// The fr_ra example's sweep (Theta_fr x Theta_ra, 100 sweep points) over the given time of flow.
SweepPlan frRaExamplePlan(Conditions& params, double totalTime) {
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(params, plan, totalTime, 600.0);
    testing::sweepRate(plan, RateConstant::fr, 5.0);
    testing::sweepRate(plan, RateConstant::ra, 100.0);
    return plan;
}

void timeExampleSweep(double totalTime) {
    Conditions params = testing::exampleRates();
    SweepPlan plan = frRaExamplePlan(params, totalTime);
    const double pointSteps = 100.0 * plan.timeStepCount;
    std::printf("\n== fr_ra example, %.0f s of flow: 100 sweep points x %d time steps\n", totalTime,
                plan.timeStepCount);
    std::printf("  %-8s %12s %12s %14s %10s %16s\n", "threads", "exact s", "IDA s", "exact ns/pt-step", "speed-up",
                "exact vs IDA");
    for (unsigned threads : {1u, 2u}) {
        std::vector<std::unique_ptr<ExactStepEngine>> engines;
        std::vector<DaeIntegrator*> integrators;
        for (unsigned t = 0; t < threads; ++t) {
            engines.push_back(std::make_unique<ExactStepEngine>());
            integrators.push_back(engines.back().get());
        }
        std::ostringstream screen;
        ResultTables exact, ida;
        const double exactSeconds = bestSecondsOf(5, [&] { computeTables(params, plan, exact, screen, integrators); });
        const double idaSeconds = secondsOf([&] { computeTables(params, plan, ida, screen, threads); });
        std::printf("  %-8u %12.4f %12.3f %14.1f %9.1fx %16.2e\n", threads, exactSeconds, idaSeconds,
                    exactSeconds / pointSteps * 1e9 * threads, idaSeconds / exactSeconds,
                    largestRelativeDeviation(exact, ida));
        std::fflush(stdout);
    }
    // The sweep points side by side in vector lanes against the same engine fed one sweep point at a
    // time, on one thread, in CPU time: the bit-exact stepping's cost per time step of a sweep point.
    ExactStepEngine engine;
    testing::OneByOne alone;
    std::ostringstream screen;
    ResultTables tables;
    const double lanes = bestCpuSecondsOf(5, [&] { computeTables(params, plan, tables, screen, engine); });
    const double single = bestCpuSecondsOf(5, [&] { computeTables(params, plan, tables, screen, alone); });
    std::printf("  one thread, CPU time per point-step: %.1f ns side by side in lanes, %.1f ns one by one (%.2fx)\n",
                lanes / pointSteps * 1e9, single / pointSteps * 1e9, single / lanes);
    std::fflush(stdout);
}

// How far the tables of the fast arithmetic lie from the exact ones: per kind of density, the
// largest difference relative to the largest exact value of that kind, and the largest pointwise
// relative difference over the values above a millionth of that largest.
struct Distance {
    double ofLargest = 0.0, pointwise = 0.0;
};

Distance distanceOf(const ResultTables& fast, const ResultTables& exact) {
    Distance d;
    const DensityTable* pairs[][2] = {{&fast.rolling, &exact.rolling},
                                      {&fast.adherent, &exact.adherent},
                                      {&fast.transmigrated, &exact.transmigrated}};
    for (const auto& pair : pairs) {
        double largest = 0.0;
        for (double v : pair[1]->cells) largest = std::max(largest, std::abs(v));
        for (std::size_t k = 0; k < pair[0]->cells.size(); ++k) {
            const double w = pair[1]->cells[k], difference = std::abs(pair[0]->cells[k] - w);
            if (largest > 0.0) d.ofLargest = std::max(d.ofLargest, difference / largest);
            if (std::abs(w) > 1e-6 * largest) d.pointwise = std::max(d.pointwise, difference / std::abs(w));
        }
    }
    return d;
}

void timeFastArithmetic(double totalTime) {
    Conditions params = testing::exampleRates();
    SweepPlan plan = frRaExamplePlan(params, totalTime);
    const double pointSteps = 100.0 * plan.timeStepCount;
    std::printf("\n== fast arithmetic against exact, fr_ra example, %.0f s of flow: 100 sweep points x %d time steps,\n"
                "   one thread, CPU time per point-step (best of 5)\n", totalTime, plan.timeStepCount);
    std::ostringstream screen;
    ResultTables exactLanes, fastLanes, exactAlone, fastAlone;
    ExactStepEngine exact, fast(0, Arithmetic::fast);
    testing::OneByOne exactOne, fastOne(Arithmetic::fast);
    const double laneExact = bestCpuSecondsOf(5, [&] { computeTables(params, plan, exactLanes, screen, exact); });
    const double laneFast = bestCpuSecondsOf(5, [&] { computeTables(params, plan, fastLanes, screen, fast); });
    const double oneExact = bestCpuSecondsOf(5, [&] { computeTables(params, plan, exactAlone, screen, exactOne); });
    const double oneFast = bestCpuSecondsOf(5, [&] { computeTables(params, plan, fastAlone, screen, fastOne); });
    const Distance lanes = distanceOf(fastLanes, exactLanes), alone = distanceOf(fastAlone, exactAlone);
    std::printf("  %-26s %10s %10s %8s %22s %20s\n", "", "exact ns", "fast ns", "exact/fast", "fast vs exact (of max)",
                "pointwise (>1e-6 max)");
    std::printf("  %-26s %10.1f %10.1f %9.2fx %22.2e %20.2e\n", "side by side in lanes", laneExact / pointSteps * 1e9,
                laneFast / pointSteps * 1e9, laneExact / laneFast, lanes.ofLargest, lanes.pointwise);
    std::printf("  %-26s %10.1f %10.1f %9.2fx %22.2e %20.2e\n", "one by one", oneExact / pointSteps * 1e9,
                oneFast / pointSteps * 1e9, oneExact / oneFast, alone.ofLargest, alone.pointwise);
    const double worst = std::max(lanes.ofLargest, alone.ofLargest);
    std::printf("  largest distance of fast from exact, relative to the largest value of each kind: %.2e "
                "(target <= 1e-12: %s)\n", worst, worst <= 1e-12 ? "met" : "NOT met");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<double> totalTimes;
    for (int a = 1; a < argc; ++a) totalTimes.push_back(std::atof(argv[a]));
    if (totalTimes.empty()) totalTimes = {300.0, 3600.0};
    std::printf("example chamber, 2 dyn/cm^2, 5 micro-m/s, 1 million cells/ml; exact step engine against IDA\n"
                "(one sweep point: CPU time of the thread, best of several runs; whole sweeps: wall time of the\n"
                "computation phase, best of several exact runs; ns/pt-step there is wall time x threads per time\n"
                "step of one sweep point)\n\n");
    timeOneSweepPoint();
    for (double totalTime : totalTimes) timeExampleSweep(totalTime);
    timeFastArithmetic(3600.0);
    return 0;
}
