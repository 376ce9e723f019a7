// Times the computation phase of the example sweep (examples/fr_ra.answers: Theta_fr x Theta_ra,
// 100 sweep points) over 300 s and 3600 s of flow: IDA used the straightforward way (the
// baseline), the program's levers switched on one at a time, and the program itself on one and on
// every core. For each it prints wall and CPU time, the integrator's work per problem, the largest
// deviation of the tables from exact steps, and the speed-up over the baseline. Then it checks
// sweeps at the edges of the stable region against exact steps.
//
//   bench_sweep [total time in s ...]      default: 300 3600
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classic/computation.hpp"
#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/testing/exact_step_integrator.hpp>
#include <flowchamber/kinetics/ida_integrator.hpp>
#include "straightforward_ida.hpp"
#include <flowchamber/textio/fatal_stop.hpp>

namespace {

using namespace flowchamber;

// Cost of one timed call. With several busy threads the CPU figure outgrows the wall figure: four
// threads working for 2 s take about 2 s of wall time and 8 s of CPU time.
struct Timing {
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0; // of every thread of the process
};

// Runs the callable once and takes both clocks around it. Wall time comes from steady_clock, which
// adjustments of the system time cannot shift; anything the callable constructs or destroys counts
// towards the result.
Timing timed(const std::function<void()>& run) {
    const auto wallStart = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    run();
    Timing t;
    t.cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    t.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return t;
}

struct Deviation {
    double relative = 0.0; // largest |got - exact| / |exact| over cells of at least 1 cell/cm^2
    double absolute = 0.0; // largest |got - exact| in cells/cm^2 over the smaller cells
};

// Walks the three density tables cell by cell. The loop runs over the cells of actual, so
// reference must come from the same plan and have at least as many.
Deviation compare(const ResultTables& actual, const ResultTables& reference) {
    Deviation d;
    const DensityTable* pairs[][2] = {{&actual.rolling, &reference.rolling},
                                      {&actual.adherent, &reference.adherent},
                                      {&actual.transmigrated, &reference.transmigrated}};
    for (const auto& pair : pairs)
        for (std::size_t k = 0; k < pair[0]->cells.size(); ++k) {
            const double got = pair[0]->cells[k];
            const double want = pair[1]->cells[k];
            // The size of the reference value picks the measure, so near-empty cells do not
            // inflate the relative figure. Want 200 and got 201 gives 0.005 relative; want 0.5 and
            // got 0.501 gives 0.001 absolute.
            if (std::abs(want) >= 1.0) {
                d.relative = std::max(d.relative, std::abs(got - want) / std::abs(want));
            } else {
                d.absolute = std::max(d.absolute, std::abs(got - want));
            }
        }
    return d;
}

// What the contenders of one table have in common. It holds references, so the conditions, plan
// and reference tables must outlive it.
struct Run {
    const Conditions& params;
    const SweepPlan& plan;
    const ResultTables& reference;
};

// One way of running the sweep: it fills the tables and tells the integrator's work.
struct Contender {
    std::string name;
    // The tables passed in are filled in place, and the returned work covers that one sweep.
    std::function<IntegratorWork(const Conditions&, const SweepPlan&, ResultTables&)> sweep;
};

// Wraps the baseline integrator. The options are captured by value, so the contender does not
// depend on the lifetime of the argument, which callers pass as a temporary.
Contender straightforward(const std::string& name, const bench::StraightforwardOptions& options) {
    return {name, [options](const Conditions& params, const SweepPlan& plan, ResultTables& tables) {
                // A new integrator for each call: its set-up falls inside the measured time, and
                // no state carries over from another contender.
                bench::StraightforwardIda ida(options);
                std::ostringstream screen;
                computeTables(params, plan, tables, screen, ida);
                return ida.work();
            }};
}

// Wraps the program's own adapter with one integrator per thread. Settings and thread count are
// copied into the lambda.
Contender program(const std::string& name, const IdaSettings& settings, unsigned threads) {
    return {name, [settings, threads](const Conditions& params, const SweepPlan& plan, ResultTables& tables) {
                // Ownership stays in this vector while computeTables gets plain pointers. The
                // pointers remain valid when the vector grows, because the integrators themselves
                // live on the heap, and they must last until the work is summed.
                std::vector<std::unique_ptr<IdaIntegrator>> owned;
                std::vector<DaeIntegrator*> integrators;
                for (unsigned t = 0; t < threads; ++t) {
                    owned.push_back(std::make_unique<IdaIntegrator>(settings));
                    integrators.push_back(owned.back().get());
                }
                std::ostringstream screen;
                computeTables(params, plan, tables, screen, integrators);
                IntegratorWork work;
                // Each integrator counts its own work, so the total is formed after computeTables
                // has returned.
                for (const auto& ida : owned) work += ida->work();
                return work;
            }};
}

// The column widths here must match those of the row format in measure.
void printHeader() {
    std::printf("%-44s %8s %8s %8s %7s %7s %10s %10s %8s %8s\n", "", "wall s", "CPU s", "problems", "steps/p",
                "res/p", "rel dev", "abs dev", "x wall", "x CPU");
}

// Runs one contender and prints its row. A non-null measured marks the baseline: its timing is
// stored there for the later rows, and its own speed-ups come out as 1.
void measure(const Contender& contender, const Run& run, const Timing& baseline, Timing* measured) {
    ResultTables tables;
    IntegratorWork work;
    // Just the sweep is timed; the comparison with the reference comes afterwards.
    const Timing t = timed([&] { work = contender.sweep(run.params, run.plan, tables); });
    if (measured != nullptr) *measured = t;
    // For the baseline row the fresh timing is the divisor. Later rows divide the stored one by
    // their own: 10 s against 2.5 s prints 4.00.
    const Timing& base = measured != nullptr ? t : baseline;
    // At least 1, so that a contender reporting no problems does not cause a division by zero.
    const double problems = static_cast<double>(std::max(work.problems, 1L));
    const Deviation d = compare(tables, run.reference);
    std::printf("%-44s %8.3f %8.3f %8ld %7.2f %7.2f %10.2e %10.2e %8.2f %8.2f\n", contender.name.c_str(), t.wallSeconds,
                t.cpuSeconds, work.problems, static_cast<double>(work.internalSteps) / problems,
                static_cast<double>(work.residualEvaluations) / problems, d.relative, d.absolute,
                base.wallSeconds / t.wallSeconds, base.cpuSeconds / t.cpuSeconds);
    // A sweep can take long, so each row is pushed out as soon as it is finished, even when the
    // output goes to a pipe or file.
    std::fflush(stdout);
}


// Computes the exact reference first, since each row is compared with it, then measures the
// contenders on the same conditions and plan.
void timeExampleSweep(double totalTime, unsigned cores) {
    Conditions params = testing::exampleRates();
    SweepPlan plan = testing::fixedRatePlan();
    // Has to precede the heading below, which prints the plan's time step count.
    testing::setDuration(params, plan, totalTime, 600.0);
    testing::sweepRate(plan, RateConstant::fr, 5.0);
    testing::sweepRate(plan, RateConstant::ra, 100.0);
    std::printf("\n== %.0f s of flow, %d time steps: Theta_fr 5..50 /m x Theta_ra 100..1000 /m, Theta_cc 0.002, "
                "Theta_ar 0.001 /s, Theta_rf 50 /m, transmigration 600 s\n",
                totalTime, plan.timeStepCount);

    ResultTables reference;
    testing::ExactStepIntegrator exact;
    std::ostringstream screen;
    const Timing exactTime = timed([&] { computeTables(params, plan, reference, screen, exact); });
    std::printf("exact steps (the reference): wall %.3f s, CPU %.3f s, %ld problems\n", exactTime.wallSeconds,
                exactTime.cpuSeconds, exact.problems);
    printHeader();

    const Run run{params, plan, reference};
    Timing baseline;
    // Must be the first row: it fills baseline, by which the following rows compute their
    // speed-up.
    measure(straightforward("baseline: fresh problem, dense FD, 1e-6", {}), run, baseline, &baseline);
    // The two flags are set by position, first the reused memory, then the band Jacobian. The next
    // row keeps the first flag on, so the gains add up.
    measure(straightforward("+ one IDA memory per system, reinitialised", {true, false}), run, baseline, nullptr);
    measure(straightforward("+ exact band Jacobian", {true, true}), run, baseline, nullptr);
    IdaSettings idaFirstStep;
    // A share of 0 leaves the first step to IDA; comparing this row with the next one shows what
    // the adapter's default setting brings.
    idaFirstStep.firstStepErrorShare = 0.0;
    measure(program("program's adapter, IDA's own first step, 1 core", idaFirstStep, 1), run, baseline, nullptr);
    measure(program("program's adapter, 1 core", IdaSettings{}, 1), run, baseline, nullptr);
    measure(program("program: " + std::to_string(cores) + " threads", IdaSettings{}, cores), run, baseline, nullptr);
}

// Sweeps at the edges of the stable region: the program against exact steps.
void checkStableRegion(unsigned cores) {
    // One row of the list below, filled by position, so the order of the fields matters.
    struct Sweep {
        const char* name;
        double totalTime;
        const char* timeOrPosition; // "t", "t,x" or ""; the swept rate constants add theirs
        std::vector<std::pair<RateConstant, double>> swept; // with their increments
        double Theta_fr, Theta_ra, Theta_cc, Theta_ar;
    };
    // Each swept rate constant has its base value equal to its increment, which gives the range in
    // the label: 59 with steps of 59 runs 59, 118 and so on to 590 in ten values.
    const Sweep sweeps[] = {
        {"300 s, Theta_fr 59..590 /m x Theta_cc 0.005..0.05, Theta_ar 0.5 /s", 300.0, "",
         {{RateConstant::fr, 59.0}, {RateConstant::cc, 0.005}}, 59.0, 100.0, 0.005, 0.5},
        {"300 s, Theta_ra 100..1000 /m x Theta_ar 0.059..0.59 /s, Theta_fr 500 /m", 300.0, "",
         {{RateConstant::ra, 100.0}, {RateConstant::ar, 0.059}}, 500.0, 100.0, 0.05, 0.059},
        {"3600 s, t x x, Theta_fr 50 /m, Theta_cc 0.002, Theta_ar 0.1 /s", 3600.0, "t,x", {},
         50.0, 100.0, 0.002, 0.1},
        {"3600 s, t x Theta_ar 0.06..0.6 /s, Theta_fr 20 /m, Theta_cc 0.002", 3600.0, "t",
         {{RateConstant::ar, 0.06}}, 20.0, 100.0, 0.002, 0.06},
    };
    std::printf("\n== stable region, %u threads: largest deviation from exact steps\n", cores);
    for (const Sweep& sweep : sweeps) {
        Conditions params = testing::exampleRates();
        params.rates.Theta_fr = sweep.Theta_fr;
        params.rates.Theta_ra = sweep.Theta_ra;
        params.rates.Theta_cc = sweep.Theta_cc;
        params.rates.Theta_ar = sweep.Theta_ar;
        SweepPlan plan = testing::fixedRatePlan();
        testing::setDuration(params, plan, sweep.totalTime, 600.0);
        // Assigns the whole pair, so it must come before the sweepRate calls, which add the swept
        // rate constants to it.
        plan.swept = testing::sweptPairOf(sweep.timeOrPosition);
        for (const auto& [rate, increment] : sweep.swept) testing::sweepRate(plan, rate, increment);
        ResultTables reference;
        ResultTables tables;
        testing::ExactStepIntegrator exact;
        std::ostringstream screen;
        // A stop in either computation skips the comparison for this sweep, prints the reason and
        // lets the remaining sweeps run.
        try {
            computeTables(params, plan, reference, screen, exact);
            // This overload takes a thread count instead of integrators.
            computeTables(params, plan, tables, screen, cores);
        } catch (const FatalStop& stop) {
            std::printf("%-72s stopped: %s\n", sweep.name, stop.what());
            continue;
        }
        const Deviation d = compare(tables, reference);
        std::printf("%-72s %10.2e relative, %10.2e cells/cm^2 below 1 cell/cm^2\n", sweep.name, d.relative,
                    d.absolute);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<double> totalTimes;
    for (int a = 1; a < argc; ++a) totalTimes.push_back(std::atof(argv[a]));
    if (totalTimes.empty()) totalTimes = {300.0, 3600.0};
    // hardware_concurrency may return 0 when the number is unknown; at least one thread is needed,
    // since program builds one integrator per thread.
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    std::printf("example chamber, 2 dyn/cm^2, 5 micro-m/s, 1 million cells/ml; %u cores\n", cores);
    std::printf("steps/p and res/p: internal steps and residual evaluations per problem (one system over one time "
                "step);\nrel dev over cells of at least 1 cell/cm^2, abs dev over the others; x wall, x CPU: "
                "speed-up over the baseline\n");
    for (double totalTime : totalTimes) timeExampleSweep(totalTime, cores);
    // Runs once, whatever durations were given, because its sweeps carry their own.
    checkStableRegion(cores);
    return 0;
}
