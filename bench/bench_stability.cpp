// Where the explicit exchange between the populations stops giving meaningful tables. Within a
// time step each population sees the others frozen, so a large capture constant makes the stepping
// overshoot: values oscillate from step to step, go negative and finally blow up. For one sweep
// point of the example chamber this scans Theta_fr, Theta_cc and Theta_ar and prints, per value,
// the centre densities after the run, how far IDA and exact steps disagree, how much the result
// moves when the time step is halved, the lowest state seen and the longest zig-zag of a state.
//
//   bench_stability [total time in s, default 300]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <flowchamber/classic/computation.hpp>
#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/testing/exact_step_integrator.hpp>
#include <flowchamber/kinetics/ida_integrator.hpp>
#include <flowchamber/textio/fatal_stop.hpp>

namespace {

using namespace flowchamber;

// Watches every state the integrator returns.
class Probe final : public DaeIntegrator {
public:
    explicit Probe(DaeIntegrator& inner) : inner_(inner) {}

    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override {
        const StepOutcome outcome = inner_.integrateStep(system, context, tau, tout, y, yp);
        History& h = history_[static_cast<int>(system)];
        for (int i = 2; i <= gridPointCount; ++i) {
            lowest = std::min(lowest, y(i));
            const double change = y(i) - h.last(i);
            // A step-to-step change that reverses the previous one, both well above round-off.
            const bool reverses = change * h.lastChange(i) < 0.0 && std::abs(change) > 1e-9 * std::abs(y(i));
            h.zigzag(i) = reverses ? h.zigzag(i) + 1.0 : 0.0;
            longestZigzag = std::max(longestZigzag, static_cast<int>(h.zigzag(i)));
            h.lastChange(i) = change;
            h.last(i) = y(i);
        }
        return outcome;
    }

    double lowest = 0.0;
    int longestZigzag = 0;

private:
    struct History {
        GridArray last, lastChange, zigzag;
    };
    DaeIntegrator& inner_;
    History history_[3];
};

struct Outcome {
    bool failed = false;
    std::string failure;
    double rolling = 0.0;
    double adherent = 0.0;
    double lowest = 0.0;
    int longestZigzag = 0;
};

Outcome runPoint(const Conditions& params, const SweepPlan& plan, DaeIntegrator& integrator) {
    Probe probe(integrator);
    ResultTables tables;
    std::ostringstream screen;
    Outcome o;
    try {
        computeTables(params, plan, tables, screen, probe);
    } catch (const FatalStop& stop) {
        o.failed = true;
        o.failure = stop.what();
    }
    o.rolling = tables.rolling(1, 1);
    o.adherent = tables.adherent(1, 1);
    o.lowest = probe.lowest;
    o.longestZigzag = probe.longestZigzag;
    return o;
}

double relativeChange(const Outcome& a, const Outcome& b) {
    auto rel = [](double x, double y) { return std::abs(x - y) / std::max(std::abs(y), 1.0); };
    return std::max(rel(a.rolling, b.rolling), rel(a.adherent, b.adherent));
}

void scan(const char* title, RateConstant rate, const Conditions& base, double totalTime,
          std::initializer_list<double> values) {
    std::printf("\n%s\n", title);
    std::printf("%10s %12s %12s %12s %12s %12s %8s  %s\n", "value", "rolling", "adherent", "IDA-exact", "dt/2 change",
                "lowest", "zigzag", "verdict");
    for (double value : values) {
        Conditions params = base;
        rateValue(params.rates, rate) = value;
        SweepPlan plan = testing::fixedRatePlan();
        testing::setDuration(params, plan, totalTime, 0.0);
        IdaIntegrator ida;
        testing::ExactStepIntegrator exact;
        const Outcome withIda = runPoint(params, plan, ida);
        const Outcome withExact = runPoint(params, plan, exact);
        SweepPlan halved = plan;
        halved.outputStep = plan.outputStep / 2.0;
        halved.timeStepCount = plan.timeStepCount * 2;
        const Outcome finer = runPoint(params, halved, exact);
        if (withIda.failed) {
            std::printf("%10g  IDA stopped: %.110s\n", value, withIda.failure.c_str());
            continue;
        }
        const double disagreement = relativeChange(withIda, withExact);
        const double stepping = relativeChange(withExact, finer);
        const char* verdict = !std::isfinite(withExact.rolling + withExact.adherent) ? "blown up"
                              : withExact.lowest < -1e-9                               ? "negative states"
                              : withExact.longestZigzag >= 5                           ? "oscillates"
                              : stepping > 0.05                                        ? "step-size dependent"
                                                                                       : "ok";
        std::printf("%10g %12.3f %12.3f %12.2e %12.2e %12.3e %8d  %s\n", value, withIda.rolling, withIda.adherent,
                    disagreement, stepping, withExact.lowest, withExact.longestZigzag, verdict);
    }
}

} // namespace

int main(int argc, char** argv) {
    const double totalTime = argc > 1 ? std::atof(argv[1]) : 300.0;
    Conditions base = testing::exampleChamber();
    base.rates.Theta_fr = 20.0;
    base.rates.Theta_ra = 100.0;
    base.rates.Theta_cc = 0.002;
    base.rates.Theta_ar = 0.001;
    base.rates.Theta_rf = 20.0;
    std::printf("example chamber, 2 dyn/cm^2, 5 micro-m/s, 1 million cells/ml, %.0f s of flow, no transmigration\n",
                totalTime);
    std::printf("base: Theta_fr 20 /m, Theta_ra 100 /m, Theta_cc 0.002, Theta_ar 0.001 /s, Theta_rf 20 /m\n");
    std::printf("densities in cells/cm^2 at the centre; IDA-exact and dt/2 change are relative; zigzag is the "
                "longest run of steps whose change reverses the previous one\n");

    Conditions noSecondary = base;
    noSecondary.rates.Theta_cc = 0.0;
    scan("Theta_fr (/m), Theta_cc = 0", RateConstant::fr, noSecondary, totalTime,
         {10, 50, 100, 200, 400, 600, 650, 700, 750, 800, 1000, 1200, 1300, 1400, 2000});
    scan("Theta_cc, Theta_fr = 20 /m", RateConstant::cc, base, totalTime,
         {0.001, 0.002, 0.005, 0.01, 0.02, 0.03, 0.05, 0.07, 0.08, 0.09, 0.1});
    Conditions fastCapture = base;
    fastCapture.rates.Theta_fr = 100.0;
    scan("Theta_cc, Theta_fr = 100 /m", RateConstant::cc, fastCapture, totalTime,
         {0.001, 0.002, 0.005, 0.01, 0.02, 0.03, 0.05, 0.07, 0.08, 0.09, 0.1});
    scan("Theta_ar (/s)", RateConstant::ar, base, totalTime, {0.01, 0.1, 0.5, 0.6, 0.7, 0.9, 1.1, 1.15, 1.2, 1.3});
    return 0;
}
