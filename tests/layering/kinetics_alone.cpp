// The computation used as a library, the way another program would: only the kinetics and the
// model are linked. A sweep of the example chamber over Theta_fr x Theta_ra on IDA must agree with
// the same sweep solved by exact steps, and the observer must hear every sweep point in order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <flowchamber/kinetics/sweep_driver.hpp>
#include <flowchamber/testing/exact_step_integrator.hpp>
#include <flowchamber/testing/example_chamber.hpp>

namespace {

using namespace flowchamber;

// Keeps the rolling and adherent cells at the centre of the chamber at the end of each sweep point.
class CentreOfChamber final : public SweepObserver {
public:
    void afterSweepPoint(const SweepPointView& point) override {
        if (point.point != rolling.size()) ordered = false;
        rolling.push_back(point.rolling(centreGridPoint));
        adherent.push_back(point.adherent(centreGridPoint));
    }
    void afterSweep() override { ended = true; }

    std::vector<double> rolling, adherent;
    bool ordered = true;
    bool ended = false;
};

double relativeDifference(double a, double b) {
    return std::abs(a - b) / std::max(std::abs(b), 1e-300);
}

} // namespace

int main() {
    Conditions conditions = testing::exampleChamber();
    conditions.rates = RateConstants{20.0, 100.0, 0.002, 0.001, 50.0, false, 0.0};
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(conditions, plan, 300.0, 0.0);
    testing::sweepRate(plan, RateConstant::fr, 10.0);
    testing::sweepRate(plan, RateConstant::ra, 100.0);

    CentreOfChamber ida;
    runSweep(conditions, plan, ida, SweepOptions{2, nullptr});

    testing::ExactStepIntegrator exact;
    DaeIntegrator* const integrators[] = {&exact};
    CentreOfChamber reference;
    const std::vector<RatePoint> points = sweepPointsOf(conditions, plan);
    runSweep(conditions, plan, points, reference, integrators);

    bool passed = ida.ordered && ida.ended && ida.rolling.size() == 100 && reference.rolling.size() == 100;
    double worst = 0.0;
    for (std::size_t k = 0; passed && k < ida.rolling.size(); ++k) {
        worst = std::max({worst, relativeDifference(ida.rolling[k], reference.rolling[k]),
                          relativeDifference(ida.adherent[k], reference.adherent[k])});
        passed = passed && reference.rolling[k] > 0.0 && reference.adherent[k] > 0.0;
    }
    passed = passed && worst < 1e-6;
    std::printf("%zu sweep points in order: %s; largest relative difference from exact steps: %.3g\n",
                ida.rolling.size(), ida.ordered ? "yes" : "no", worst);
    std::printf("%d passed, %d failed\n", passed ? 1 : 0, passed ? 0 : 1);
    return passed ? 0 : 1;
}
