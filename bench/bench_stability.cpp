// Where the explicit exchange between the populations stops giving meaningful tables. Within a
// time step each population sees the others frozen, so a large capture constant makes the stepping
// overshoot: values oscillate from step to step, go negative and finally blow up. For one sweep
// point of the example chamber this scans Theta_fr, Theta_cc and Theta_ar and prints, per value,
// the centre densities after the run, how far IDA and exact steps disagree, how much the result
// moves when the time step is halved, the lowest state seen and the longest zig-zag of a state.
//
//   bench_stability [total time in s, default 300]
//   bench_stability --limits
//
// --limits prints the table of safe ranges: for 300 s and 3600 s of flow at 2 and 20 dyn/cm^2,
// the largest value of Theta_fr, Theta_cc and Theta_ar on a ladder of values (each 1.25 times the
// one before) up to which every value gives sound results with exact steps: finite, nowhere below
// zero from x* = 0.2 on (x* = 0.1 is left to the inlet effect, counted in its own column), no
// zig-zag of five steps or more whose changes are above 1e-4 of the value, and within 2 % of the
// result with half the time step. Next to it,
// the stability number at that value.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "classic/computation.hpp"
#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/kinetics/ida_integrator.hpp>
#include <flowchamber/model/stability_numbers.hpp>
#include <flowchamber/testing/exact_step_integrator.hpp>
#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/textio/fatal_stop.hpp>

namespace {

using namespace flowchamber;

// Watches every state the integrator returns.
class Probe final : public DaeIntegrator {
public:
    // A change counts towards a zig-zag when it is above this share of the value.
    Probe(DaeIntegrator& inner, double significance) : inner_(inner), significance_(significance) {}

    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override {
        const StepOutcome outcome = inner_.integrateStep(system, context, tau, tout, y, yp);
        History& h = history_[static_cast<int>(system)];
        for (int i = 2; i <= gridPointCount; ++i) {
            lowest = std::min(lowest, y(i));
            if (i >= 3) lowestInside = std::min(lowestInside, y(i));
            const double change = y(i) - h.last(i);
            // A step-to-step change that reverses the previous one, both well above round-off.
            const bool reverses = change * h.lastChange(i) < 0.0 && std::abs(change) > significance_ * std::abs(y(i));
            h.zigzag(i) = reverses ? h.zigzag(i) + 1.0 : 0.0;
            longestZigzag = std::max(longestZigzag, static_cast<int>(h.zigzag(i)));
            h.lastChange(i) = change;
            h.last(i) = y(i);
        }
        return outcome;
    }

    double lowest = 0.0;
    double lowestInside = 0.0;
    int longestZigzag = 0;

private:
    struct History {
        GridArray last, lastChange, zigzag;
    };
    DaeIntegrator& inner_;
    double significance_;
    History history_[3];
};

struct Outcome {
    bool failed = false;
    double lowestInside = 0.0; // lowest state from x* = 0.2 on
    std::string failure;
    double rolling = 0.0;
    double adherent = 0.0;
    double lowest = 0.0;
    int longestZigzag = 0;
};

Outcome runPoint(const Conditions& params, const SweepPlan& plan, DaeIntegrator& integrator,
                 double significance = 1e-9) {
    Probe probe(integrator, significance);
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
    o.lowestInside = probe.lowestInside;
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

Conditions baseConstants(double shearStress) {
    Conditions base = testing::exampleChamber({shearStress, 5.0, 1.0});
    base.rates.Theta_fr = 20.0;
    base.rates.Theta_ra = 100.0;
    base.rates.Theta_cc = 0.002;
    base.rates.Theta_ar = 0.001;
    base.rates.Theta_rf = 20.0;
    return base;
}

struct Verdict {
    bool sound = false;
    bool inletNegative = false;
    const char* reason = ""; // why a value is not sound: the first test it fails
};

Verdict judge(Conditions params, RateConstant rate, double value, double totalTime) {
    rateValue(params.rates, rate) = value;
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(params, plan, totalTime, 0.0);
    testing::ExactStepIntegrator exact;
    // Only zig-zags a table could show: changes above a ten-thousandth of the value.
    const Outcome o = runPoint(params, plan, exact, 1e-4);
    SweepPlan halved = plan;
    halved.outputStep = plan.outputStep / 2.0;
    halved.timeStepCount = plan.timeStepCount * 2;
    testing::ExactStepIntegrator exactHalved;
    const Outcome finer = runPoint(params, halved, exactHalved);
    const double scale = std::max({std::abs(o.rolling), std::abs(o.adherent), 1.0});
    Verdict v;
    v.inletNegative = o.lowest < -1e-9 && o.lowestInside >= -1e-9;
    v.reason = o.failed                                     ? "stops"
               : !std::isfinite(o.rolling + o.adherent)     ? "blown up"
               : o.lowestInside < -1e-9 * scale             ? "negative"
               : o.longestZigzag >= 5                       ? "zig-zag"
               : relativeChange(o, finer) > 0.02            ? "dt/2 moves it"
                                                            : "";
    v.sound = *v.reason == '\0';
    return v;
}

// The largest value of the ladder up to which every value is sound, and whether the inlet point
// went negative at any sound value.
struct Limit {
    double safe = 0.0;
    bool inlet = false;
    const char* reason = "";
};

Limit safeLimit(const Conditions& base, RateConstant rate, double first, double totalTime) {
    Limit limit;
    for (double value = first; value < first * 1e6; value *= 1.25) {
        const Verdict v = judge(base, rate, value, totalTime);
        if (!v.sound) {
            limit.reason = v.reason;
            break;
        }
        limit.safe = value;
        limit.inlet = limit.inlet || v.inletNegative;
    }
    return limit;
}

void printLimits() {
    std::printf("safe ranges, example chamber, 5 micro-m/s, 1 million cells/ml, no transmigration\n");
    std::printf("base: Theta_fr 20 /m, Theta_ra 100 /m, Theta_cc 0.002 (0 in the Theta_fr and Theta_ar "
                "columns), Theta_ar 0.001 /s, Theta_rf 20 /m; 'beyond' is what the next value of the ladder fails\n");
    std::printf("%6s %6s %6s | %10s %8s %-13s | %10s %-13s | %10s %8s %-13s | %s\n", "time", "shear", "dt",
                "Theta_fr", "fr*U2*dt", "beyond", "Theta_cc", "beyond", "Theta_ar", "ar*dt", "beyond",
                "inlet point negative at a sound value");
    std::printf("%6s %6s %6s | %10s %8s %13s | %10s %13s | %10s %8s %13s |\n", "s", "dyn", "s", "/m", "", "", "",
                "", "/s", "", "");
    for (const double totalTime : {300.0, 3600.0}) {
        for (const double shear : {2.0, 20.0}) {
            const Conditions base = baseConstants(shear);
            Conditions noSecondary = base;
            noSecondary.rates.Theta_cc = 0.0;
            SweepPlan plan = testing::fixedRatePlan();
            Conditions timed = base;
            testing::setDuration(timed, plan, totalTime, 0.0);
            ExchangeInputs in;
            in.contactBandVelocity = base.derived.contactBandVelocity;
            in.stepSeconds = plan.outputStep * 2.0 * base.chamber.halfHeight / base.derived.settlingVelocity;
            const Limit fr = safeLimit(noSecondary, RateConstant::fr, 5.0, totalTime);
            const Limit cc = safeLimit(base, RateConstant::cc, 1e-4, totalTime);
            const Limit ar = safeLimit(noSecondary, RateConstant::ar, 1e-3, totalTime);
            std::string inlet;
            for (const auto& [name, flag] : {std::pair{"Theta_fr", fr.inlet}, {"Theta_cc", cc.inlet}, {"Theta_ar", ar.inlet}})
                if (flag) inlet += std::string(inlet.empty() ? "" : ", ") + name;
            std::printf("%6.0f %6.0f %6.2f | %10.4g %8.3f %-13s | %10.4g %-13s | %10.4g %8.3f %-13s | %s\n", totalTime,
                        shear, in.stepSeconds, fr.safe, captureIntoRollingNumber(in, fr.safe), fr.reason, cc.safe,
                        cc.reason, ar.safe, adherentReleaseNumber(in, ar.safe), ar.reason,
                        inlet.empty() ? "no" : inlet.c_str());
            std::fflush(stdout);
        }
    }
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--limits") {
        printLimits();
        return 0;
    }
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
