// The fit of the rate constants: a 3-constant fit (Theta_fr, Theta_ra, Theta_ar) of rolling,
// adherent and transmigrated cells at x* = 0.5, 10 times each, at 1, 2 and 4 dyn/cm^2 (90
// measurements, synthetic with 3 % noise, fixed seed), 20 starts and profile intervals. Prints the
// wall time, the forward runs used and the time of one forward run, and the estimates beside the
// true constants.
//
//   bench_fit [starts] [threads]      default: 20 starts, all cores
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/synthetic.hpp>
#include <flowchamber/testing/example_chamber.hpp>

namespace {

using namespace flowchamber;
using namespace flowchamber::fit;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    quietSolverLog();
    const int starts = argc > 1 ? std::atoi(argv[1]) : 20;
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;

    Conditions run = testing::exampleChamber();
    SweepPlan unused = testing::fixedRatePlan();
    testing::setDuration(run, unused, 600.0, 600.0);
    run.rates.Theta_fr = 20.0;
    run.rates.Theta_ra = 100.0;
    run.rates.Theta_cc = 0.002;
    run.rates.Theta_ar = 0.01;
    run.rates.Theta_rf = 20.0;
    const RateValues truth = rateValuesOf(run.rates);

    SyntheticDesign design;
    design.conditions.clear();
    for (const double tau : {1.0, 2.0, 4.0}) {
        FlowSettings flow{};
        flow[static_cast<std::size_t>(FlowVariable::shearStress)] = tau;
        design.conditions.push_back(flow);
    }
    for (int k = 1; k <= 10; ++k) design.times.push_back(60.0 * k - 7.0);
    design.states = {CellState::rolling, CellState::adherent, CellState::transmigrated};
    design.relativeNoise = 0.03;
    design.relativeSd = 0.03;
    design.seed = 1;
    const MeasurementSet data = synthesizeMeasurements(run, design);

    FitSettings settings;
    settings.run = run;
    settings.run.rates.Theta_fr = 5.0; // the first start, away from the truth
    settings.run.rates.Theta_ra = 300.0;
    settings.run.rates.Theta_ar = 0.003;
    settings.free = {RateConstant::fr, RateConstant::ra, RateConstant::ar};
    settings.couplingSteps = 1;
    settings.starts = starts;
    settings.threads = threads;

    const auto start = std::chrono::steady_clock::now();
    const FitResult result = fitMeasurements(settings, data);
    const double wall = secondsSince(start);

    // One forward run of all three conditions, for scale.
    const ForwardModel model(run, data, 1);
    ForwardModel::Workspace workspace = model.workspace(Engine::exact);
    std::vector<double> values(data.rows.size());
    const int repeats = 300;
    const auto timed = std::chrono::steady_clock::now();
    for (int k = 0; k < repeats; ++k) model.evaluate(truth, workspace, values);
    const double perRun = secondsSince(timed) / (repeats * 3.0);

    std::printf("fit of %zu measurements (3 states x 10 times x 3 shear stresses), 3 free constants, %d starts, "
                "profiles\n", data.rows.size(), starts);
    std::printf("  wall time            %.2f s\n", wall);
    std::printf("  forward runs         %zu (one condition each)\n", result.forwardRuns);
    std::printf("  one forward run      %.3f ms (exact steps, 600 s of flow, one thread)\n", perRun * 1e3);
    std::printf("  starts at the best   %d of %d, converged %s\n", result.startsAtBest, result.starts,
                result.converged ? "yes" : "no");
    std::printf("  chi-square %.2f on %d dof\n", result.weightedRss, result.dof);
    for (const ParameterResult& p : result.parameters) {
        std::printf("  %-16s true %-8g estimate %-10.5g profile 95%% [%s, %s]\n", std::string(keyOf(p.constant)).c_str(),
                    truth[static_cast<std::size_t>(p.constant)], p.estimate,
                    p.profileLower ? std::to_string(*p.profileLower).c_str() : "open",
                    p.profileUpper ? std::to_string(*p.profileUpper).c_str() : "open");
    }
    return 0;
}
