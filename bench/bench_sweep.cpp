// Times the example sweep end to end through runSweep with SUNDIALS IDA and reports the work of
// the integrator and the largest deviation of its tables from exact steps.
//
//   bench_sweep [total time in s, default 300]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "kinetics/dae_integrator.hpp"
#include "kinetics/example_chamber.hpp"
#include "kinetics/exact_step_integrator.hpp"
#include "kinetics/ida_integrator.hpp"

namespace {

using namespace flowchamber;

struct Timing {
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
};

Timing timeSweep(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables,
                 DaeIntegrator& integrator) {
    std::ostringstream screen;
    const auto wallStart = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    runSweep(params, plan, tables, screen, integrator);
    Timing t;
    t.cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    t.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return t;
}

struct Deviation {
    double relative = 0.0; // largest |IDA - exact| / |exact| over cells above 1 cell/cm^2
    double absolute = 0.0; // largest |IDA - exact| in cells/cm^2
};

Deviation compare(const ResultTables& actual, const ResultTables& reference) {
    Deviation d;
    const DensityTable* pairs[][2] = {{&actual.rolling, &reference.rolling},
                                      {&actual.adherent, &reference.adherent},
                                      {&actual.transmigrated, &reference.transmigrated}};
    for (const auto& pair : pairs)
        for (std::size_t k = 0; k < pair[0]->cells.size(); ++k) {
            const double got = pair[0]->cells[k];
            const double want = pair[1]->cells[k];
            d.absolute = std::max(d.absolute, std::abs(got - want));
            if (std::abs(want) > 1.0) d.relative = std::max(d.relative, std::abs(got - want) / std::abs(want));
        }
    return d;
}

} // namespace

int main(int argc, char** argv) {
    const double totalTime = argc > 1 ? std::atof(argv[1]) : 300.0;
    SimulationParameters params = testing::exampleChamber();
    params.Theta_fr = 5.0;
    params.Theta_ra = 100.0;
    params.Theta_cc = 0.002;
    params.Theta_ar = 0.001;
    params.Theta_rf = 50.0;
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(params, plan, totalTime, 600.0);
    testing::sweepRate(plan, RateConstant::fr, 5.0);
    testing::sweepRate(plan, RateConstant::ra, 100.0);
    std::printf("example chamber, 2 dyn/cm^2, 5 micro-m/s, 1 million cells/ml, %.0f s of flow (%d time steps)\n",
                totalTime, plan.timeStepCount);
    std::printf("as examples/fr_ra.answers: Theta_fr 5..50 /m x Theta_ra 100..1000 /m, Theta_cc 0.002, "
                "Theta_ar 0.001 /s, Theta_rf 50 /m, transmigration 600 s\n\n");

    ResultTables idaTables;
    IdaIntegrator ida;
    const Timing idaTime = timeSweep(params, plan, idaTables, ida);
    const IntegratorWork work = ida.work();
    const double problems = static_cast<double>(work.problems);
    std::printf("IDA:   wall %.3f s, CPU %.3f s\n", idaTime.wallSeconds, idaTime.cpuSeconds);
    std::printf("       %ld problems, %.2f internal steps and %.1f residual evaluations per problem, "
                "%.1f us per problem, %ld calls continued after the step limit\n",
                work.problems, static_cast<double>(work.internalSteps) / problems,
                static_cast<double>(work.residualEvaluations) / problems, 1e6 * idaTime.cpuSeconds / problems,
                work.continuedCalls);

    ResultTables exactTables;
    testing::ExactStepIntegrator exact;
    const Timing exactTime = timeSweep(params, plan, exactTables, exact);
    std::printf("exact: wall %.3f s, CPU %.3f s, %ld problems\n", exactTime.wallSeconds, exactTime.cpuSeconds,
                exact.problems);

    const Deviation d = compare(idaTables, exactTables);
    std::printf("\nlargest deviation of IDA from exact steps over the three tables: %.3e relative, %.3e cells/cm^2\n",
                d.relative, d.absolute);
    std::printf("cell (10, 10): rolling %.3f, adherent %.3f, transmigrated %.3f cells/cm^2\n",
                idaTables.rolling(10, 10), idaTables.adherent(10, 10), idaTables.transmigrated(10, 10));
    return 0;
}
