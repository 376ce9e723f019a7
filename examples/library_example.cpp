// The library from another C++ program: rolling and adherent cells at the chamber's centre after
// five minutes of flow, for three capture constants. Build it against flowchamber::kinetics.
#include <cstdio>

#include <flowchamber/kinetics/sweep_driver.hpp>
#include <flowchamber/model/densities.hpp>
#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/input_units.hpp>
#include <flowchamber/model/time_stepping.hpp>

using namespace flowchamber;

struct Printer final : SweepObserver {
    const Conditions& c;
    explicit Printer(const Conditions& conditions) : c(conditions) {}
    void afterSweepPoint(const SweepPointView& p) override {
        std::printf("Theta_fr %5.1f /m: %8.1f rolling, %7.1f adherent cells/cm^2\n", p.value(RateConstant::fr),
                    rollingCellsPerCm2(c, p.rolling(6)), adherentCellsPerCm2(c, p.adherent(6)));
    }
};

int main() {
    Conditions c;
    c.chamber = Chamber{0.005, 1.0, 2.0, 1.0, 1.077, 1.0, 4.25, 0.35, 0.55}; // as in DATA.TXT
    convertDefaultsToSi(c.chamber);
    c.flow = Flow{2.0, rollingVelocityFromMicrometresPerSecond(5.0), inletConcentrationFromMillionsPerMl(1.0)};
    c.rates = RateConstants{20.0, 500.0, 0.002, 0.001, 50.0, false, 0.0};
    c.totalTime = 300.0;
    deriveQuantities(c);

    SweepPlan plan;
    for (RateSweep& r : plan.rates) r = RateSweep{0.0, 1};
    plan.sweep(RateConstant::fr) = RateSweep{20.0, 3}; // 20, 40, 60 /m
    plan.outputStep = dialogueOutputStep;
    plan.timeStepCount = timeStepCountOf(c, plan.outputStep);

    Printer printer(c);
    runSweep(c, plan, printer, SweepOptions{0, nullptr, Engine::exact});
}
