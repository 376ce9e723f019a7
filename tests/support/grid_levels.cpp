/*
 * Runs one rate point of a sweep at a chosen refinement and collects cell densities from it. Both
 * entry points overlay the level on a copy of the plan, derive the sweep points from that copy and
 * hand the first one to the driver, which calls back into a Reader. They differ only in whether an
 * engine kind or a caller's integrator does the stepping.
 */
#include <flowchamber/testing/grid_levels.hpp>

#include <flowchamber/kinetics/sweep_points.hpp>
#include <flowchamber/model/densities.hpp>
#include <flowchamber/model/grid_points.hpp>

namespace flowchamber::testing {

namespace {

class Reader final : public SweepObserver {
public:
    Reader(const Conditions& conditions, std::span<const double> times) : conditions_(conditions), times_(times) {
        // Grid position 1, the inlet, is not reported, hence the minus one here and the loop from
        // 2 below.
        const std::size_t values = times.size() * (reportedPositionCount - 1);
        for (std::vector<double>* v : {&out.rolling, &out.adherent, &out.transmigrated}) v->assign(values, 0.0);
    }
    std::span<const double> observedTimes() const override { return times_; }
    void atTime(std::size_t time, const SweepPointView& point) override {
        if (point.point != 0) return;
        for (int g = 2; g <= reportedPositionCount; ++g) {
            // Slots run time by time: with 11 reported positions, time 2 and g = 4 land in 2 * 10
            // + 2 = 22.
            const std::size_t k = time * (reportedPositionCount - 1) + static_cast<std::size_t>(g - 2);
            out.rolling[k] = rollingCellsPerCm2(conditions_, point.rolling(g));
            out.adherent[k] = adherentCellsPerCm2(conditions_, point.adherent(g));
            out.transmigrated[k] = transmigratedCellsPerCm2(conditions_, point.transmigrated(g));
        }
    }
    DensitySet out;

private:
    // The conditions and times are borrowed, so both must outlive the sweep.
    const Conditions& conditions_;
    std::span<const double> times_;
};

SweepPlan levelPlan(const SweepPlan& plan, const Level& level) {
    SweepPlan at = plan;
    at.gridPoints = level.gridPoints;
    at.couplingSteps = level.couplingSteps;
    at.landing = level.landing;
    return at;
}

} // namespace

DensitySet densitiesAt(const Conditions& conditions, const SweepPlan& plan, const Level& level,
                       std::span<const double> times, Engine engine) {
    const SweepPlan at = levelPlan(plan, level);
    const std::vector<RatePoint> points = sweepPointsOf(conditions, at);
    Reader reader(conditions, times);
    // The span covers one element whatever the plan sweeps, so the plan has to yield at least one
    // point.
    runSweep(conditions, at, std::span<const RatePoint>(points.data(), 1), reader, SweepOptions{1, nullptr, engine});
    return reader.out;
}

DensitySet densitiesAt(const Conditions& conditions, const SweepPlan& plan, const Level& level,
                       std::span<const double> times, DaeIntegrator& integrator) {
    const SweepPlan at = levelPlan(plan, level);
    const std::vector<RatePoint> points = sweepPointsOf(conditions, at);
    Reader reader(conditions, times);
    DaeIntegrator* const integrators[] = {&integrator};
    runSweep(conditions, at, std::span<const RatePoint>(points.data(), 1), reader, integrators);
    return reader.out;
}

} // namespace flowchamber::testing
