// What the grid along the chamber and the exchanges per time step cost, and how far each level lies
// from the continuous answer: the sweep of examples/shear_sweep.toml (four shear stresses x twenty
// values of Theta_fr, 300 s) on 11 ... 321 grid points with 1 and 2 exchanges per time step, read at
// ten times and the positions x* = 0.1 ... 1. The reference is the extrapolation from 161 and 321
// points with 8 and 16 exchanges, on every fourth value of Theta_fr. Then the ways of reaching a
// converged answer: the runs they take, their cost against the 11-point one-exchange sweep, and
// their distance from the reference.
//
//   bench_grid_levels [finest grid, default 321] [total time in s, default 300]
//   bench_grid_levels map [finest grid, default 161] [total time in s, default 300]
//       the errors of one sweep point over grids and exchanges
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <flowchamber/kinetics/exact_step_engine.hpp>
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/kinetics/richardson.hpp>
#include <flowchamber/kinetics/sweep_driver.hpp>
#include <flowchamber/kinetics/sweep_points.hpp>
#include <flowchamber/model/densities.hpp>
#include <flowchamber/model/grid_points.hpp>
#include <flowchamber/model/time_stepping.hpp>
#include <flowchamber/testing/example_chamber.hpp>

namespace {

using namespace flowchamber;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Every sweep point at every time and position, in the order of the sweep points.
class Collector final : public SweepObserver {
public:
    Collector(const Conditions& conditions, const std::vector<double>& times, std::size_t points)
        : conditions_(conditions), times_(times) {
        const std::size_t values = points * times.size() * (reportedPositionCount - 1);
        for (std::vector<double>* v : {&out.rolling, &out.adherent, &out.transmigrated}) v->assign(values, 0.0);
    }
    std::span<const double> observedTimes() const override { return times_; }
    void atTime(std::size_t time, const SweepPointView& point) override {
        for (int g = 2; g <= reportedPositionCount; ++g) {
            const std::size_t k = (point.point * times_.size() + time) * (reportedPositionCount - 1) +
                                  static_cast<std::size_t>(g - 2);
            out.rolling[k] = rollingCellsPerCm2(conditions_, point.rolling(g));
            out.adherent[k] = adherentCellsPerCm2(conditions_, point.adherent(g));
            out.transmigrated[k] = transmigratedCellsPerCm2(conditions_, point.transmigrated(g));
        }
    }
    DensitySet out;

private:
    const Conditions& conditions_;
    const std::vector<double>& times_;
};

struct Sweep {
    std::vector<double> shearStresses = {0.5, 1.0, 2.0, 4.0};
    double thetaFrStep = 5.0;
    int thetaFrCount = 20;
    double totalTime = 300.0;
    std::vector<double> times;
};

// The whole sweep on one level, one thread: its densities and the CPU seconds it took.
struct LevelRun {
    DensitySet values;
    double seconds = 0.0;
};

void append(DensitySet& to, const DensitySet& from) {
    to.rolling.insert(to.rolling.end(), from.rolling.begin(), from.rolling.end());
    to.adherent.insert(to.adherent.end(), from.adherent.begin(), from.adherent.end());
    to.transmigrated.insert(to.transmigrated.end(), from.transmigrated.begin(), from.transmigrated.end());
}

LevelRun runLevel(const Sweep& sweep, int gridPoints, int couplingSteps, int thetaFrStride) {
    LevelRun run;
    const double start = threadSeconds();
    for (double shear : sweep.shearStresses) {
        Conditions c = testing::exampleChamber(testing::FlowInputs{shear, 5.0, 1.0});
        c.rates = RateConstants{5.0, 500.0, 0.002, 0.001, 50.0, false, 0.0};
        SweepPlan plan = testing::fixedRatePlan();
        testing::setDuration(c, plan, sweep.totalTime, 600.0);
        plan.gridPoints = gridPoints;
        plan.couplingSteps = couplingSteps;
        std::vector<RatePoint> points;
        for (int k = 0; k < sweep.thetaFrCount; k += thetaFrStride) {
            RatePoint p;
            p.index.fill(1);
            p.index[0] = k + 1;
            p.value = {5.0 + sweep.thetaFrStep * k, 500.0, 0.002, 0.001, 50.0};
            points.push_back(p);
        }
        Collector collector(c, sweep.times, points.size());
        ExactStepEngine engine;
        DaeIntegrator* const integrators[] = {&engine};
        runSweep(c, plan, points, collector, integrators);
        append(run.values, collector.out);
    }
    run.seconds = threadSeconds() - start;
    return run;
}

// The whole sweep as the front ends run it by default: each point refined by the library's rule
// (grids 11, 21, 41 ... up to maxGrid with the exchanges extrapolated on each), one thread.
struct RefinedRun {
    LevelRun run;
    std::size_t settled = 0, points = 0;
    std::map<std::int32_t, int> finest; // how many points stopped on each grid
};

RefinedRun runRefined(const Sweep& sweep, std::int32_t maxGrid, int thetaFrStride) {
    RefinedRun out;
    const double start = threadSeconds();
    Refinement rule;
    rule.maxGridPoints = maxGrid;
    ExactStepEngine engine;
    for (double shear : sweep.shearStresses) {
        DensitySet perShear;
        for (int k = 0; k < sweep.thetaFrCount; k += thetaFrStride) {
            PointRequest request;
            request.conditions = testing::exampleChamber(testing::FlowInputs{shear, 5.0, 1.0});
            request.conditions.rates = RateConstants{5.0 + sweep.thetaFrStep * k, 500.0, 0.002, 0.001, 50.0, false, 0.0};
            SweepPlan plan = testing::fixedRatePlan();
            testing::setDuration(request.conditions, plan, sweep.totalTime, 600.0);
            request.times = sweep.times;
            for (int g = 2; g <= reportedPositionCount; ++g) request.gridPoints.push_back(g);
            const RefinedPoint point = runRefinedPoint(request, rule, engine);
            ++out.points;
            if (point.choice.settled) ++out.settled;
            ++out.finest[point.choice.combination.finest.gridPoints];
            // In the collector's order: point by point, time by time, positions fastest.
            append(perShear, DensitySet{point.result.densities[0], point.result.densities[1], point.result.densities[2]});
        }
        append(out.run.values, perShear);
    }
    out.run.seconds = threadSeconds() - start;
    return out;
}

} // namespace

// The rolling cells at x* = 0.5 and 0.1 and the whole set's distance from the finest extrapolation,
// for grids 11 ... finest and 1 ... 16 exchanges, at one sweep point (2 dyn/cm^2, Theta_fr 20 /m).
int errorMap(int finest, double totalTime) {
    Sweep sweep;
    sweep.shearStresses = {2.0};
    sweep.thetaFrCount = 1;
    sweep.totalTime = totalTime;
    Conditions c = testing::exampleChamber();
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(c, plan, totalTime, 600.0);
    const double stepSeconds = plan.outputStep * 2.0 * c.chamber.halfHeight / c.derived.settlingVelocity;
    for (int k = 1; k <= 10; ++k) sweep.times.push_back(stepSeconds * ((plan.timeStepCount - 1) * k / 10));
    std::map<std::pair<int, int>, LevelRun> runs;
    const std::vector<int> exchanges = {1, 2, 4, 8, 16};
    for (int n = 11; n <= finest; n = refinedGrid(n))
        for (int k : exchanges) runs[{n, k}] = runLevel(sweep, n, k, 1);
    const int coarser = (finest - 1) / 2 + 1;
    const DensitySet best = extrapolateFirstOrder(extrapolateFirstOrder(runs[{coarser, 8}].values, runs[{coarser, 16}].values),
                                                  extrapolateFirstOrder(runs[{finest, 8}].values, runs[{finest, 16}].values));
    const std::size_t last = 9 * 10; // the last time, x* = 0.1 is +0, x* = 0.5 is +4
    std::printf("one sweep point, 2 dyn/cm^2, Theta_fr 20 /m, %.0f s: rolling cells/cm^2 at x* = 0.5 | x* = 0.1 | "
                "distance of all values from the extrapolation of %d/%d points and 8/16 exchanges (%.0f | %.0f)\n",
                totalTime, coarser, finest, best.rolling[last + 4], best.rolling[last]);
    std::printf("  %6s", "points");
    for (int k : exchanges) std::printf(" %24d", k);
    std::printf("\n");
    for (int n = 11; n <= finest; n = refinedGrid(n)) {
        std::printf("  %6d", n);
        for (int k : exchanges) {
            const DensitySet& v = runs[{n, k}].values;
            std::printf("  %7.0f %6.0f %8.1e", v.rolling[last + 4], v.rolling[last], relativeChange(best, v));
        }
        std::printf("\n");
    }
    // Grid pairs extrapolated: with the most exchanges, and with 1 and 2 exchanges extrapolated first.
    std::printf("  grid pairs extrapolated, distance from the finest extrapolation:\n  %10s %14s %14s %14s\n", "points",
                "16 exchanges", "1 and 2 extr.", "1 exchange");
    for (int n = 21; n <= finest; n = refinedGrid(n)) {
        const int m = (n - 1) / 2 + 1;
        auto both = [&](int g) { return extrapolateFirstOrder(runs[{g, 1}].values, runs[{g, 2}].values); };
        std::printf("  %4d, %4d %14.2e %14.2e %14.2e\n", m, n,
                    relativeChange(best, extrapolateFirstOrder(runs[{m, 16}].values, runs[{n, 16}].values)),
                    relativeChange(best, extrapolateFirstOrder(both(m), both(n))),
                    relativeChange(best, extrapolateFirstOrder(runs[{m, 1}].values, runs[{n, 1}].values)));
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "map")
        return errorMap(argc > 2 ? std::atoi(argv[2]) : 161, argc > 3 ? std::atof(argv[3]) : 300.0);
    const int finest = argc > 1 ? std::atoi(argv[1]) : 321;
    Sweep sweep;
    if (argc > 2) sweep.totalTime = std::atof(argv[2]);
    // Ten times on the ends of time steps, as the dialogue records them when t is swept.
    {
        Conditions c = testing::exampleChamber();
        SweepPlan plan = testing::fixedRatePlan();
        testing::setDuration(c, plan, sweep.totalTime, 600.0);
        const double stepSeconds = plan.outputStep * 2.0 * c.chamber.halfHeight / c.derived.settlingVelocity;
        for (int k = 1; k <= 10; ++k) sweep.times.push_back(stepSeconds * ((plan.timeStepCount - 1) * k / 10));
    }
    if (!isModelGrid(finest) || finest < 41) {
        std::fprintf(stderr, "bench_grid_levels: the finest grid must be 41, 81, 161, 321 ... points\n");
        return 2;
    }
    std::printf("examples/shear_sweep.toml: 4 shear stresses x 20 Theta_fr, %.0f s, exact steps, one thread (CPU time)\n"
                "read at 10 times x 10 positions; changes are the largest of each kind of density over its largest value\n\n",
                sweep.totalTime);
    std::fflush(stdout);

    // The step operators of the finer grids: their formation and the width of their kernels.
    {
        const Conditions c = [] {
            Conditions conditions = testing::exampleChamber();
            conditions.rates = RateConstants{5.0, 500.0, 0.002, 0.001, 50.0, false, 0.0};
            return conditions;
        }();
        const RateCoefficients coefficients = rateCoefficients(c);
        std::printf("step operators at 2 dyn/cm^2, one exchange per time step: formed in (ms) / kernel width (points)\n");
        std::printf("  %6s %20s %20s %20s\n", "points", "near-wall", "contact", "rolling");
        for (int n = 21; n <= finest; n = refinedGrid(n)) {
            CouplingArrays coupling(n);
            const ResidualContext context{c, coefficients, coupling};
            std::printf("  %6d", n);
            for (DaeSystem system : {DaeSystem::nearWall, DaeSystem::contact, DaeSystem::rolling}) {
                const double start = threadSeconds();
                const ToeplitzPropagator p = formToeplitzPropagator(system, n, dialogueOutputStep, context);
                std::printf(" %12.2f / %5d", (threadSeconds() - start) * 1e3, p.width);
            }
            std::printf("\n");
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    // The reference, on every fourth Theta_fr.
    const int stride = 4;
    const int coarseRef = (finest - 1) / 2 + 1;
    std::printf("reference: %d and %d points, 8 and 16 exchanges, on every %dth Theta_fr ...\n", coarseRef, finest, stride);
    std::fflush(stdout);
    const LevelRun r1 = runLevel(sweep, coarseRef, 8, stride), r2 = runLevel(sweep, coarseRef, 16, stride);
    const LevelRun r3 = runLevel(sweep, finest, 8, stride), r4 = runLevel(sweep, finest, 16, stride);
    const DensitySet reference = extrapolateFirstOrder(extrapolateFirstOrder(r1.values, r2.values),
                                                       extrapolateFirstOrder(r3.values, r4.values));
    std::printf("  took %.1f s; the grid error left on %d points (exchanges extrapolated): %.2e\n\n",
                r1.seconds + r2.seconds + r3.seconds + r4.seconds, coarseRef,
                relativeChange(extrapolateFirstOrder(r1.values, r2.values), reference));

    // Every level on the whole sweep, and on the reference's subset for the distances.
    std::map<std::pair<int, int>, LevelRun> whole, subset;
    std::printf("  %6s %9s %10s %8s %14s\n", "points", "exchanges", "CPU s", "x 11/1", "from reference");
    double unit = 0.0;
    for (int n = 11; n <= finest; n = refinedGrid(n))
        for (int k : {1, 2}) {
            whole[{n, k}] = runLevel(sweep, n, k, 1);
            subset[{n, k}] = runLevel(sweep, n, k, stride);
            if (n == 11 && k == 1) {
                // A few milliseconds: the fastest of several runs is the unit every ratio divides by.
                unit = whole[{n, k}].seconds;
                for (int again = 0; again < 6; ++again) unit = std::min(unit, runLevel(sweep, n, k, 1).seconds);
                whole[{n, k}].seconds = unit;
            }
            std::printf("  %6d %9d %10.3f %8.1f %14.2e\n", n, k, whole[{n, k}].seconds, whole[{n, k}].seconds / unit,
                        relativeChange(reference, subset[{n, k}].values));
            std::fflush(stdout);
        }

    // The default of the sweep tool, the fit and Python: the library's refinement.
    std::printf("\n  %-40s %8s %14s %10s %s\n", "the library's default refinement", "x 11/1", "from reference", "settled",
                "finest grids");
    for (std::int32_t maxGrid = 161; maxGrid <= finest; maxGrid = refinedGrid(maxGrid)) {
        const RefinedRun whole = runRefined(sweep, maxGrid, 1), sub = runRefined(sweep, maxGrid, stride);
        char way[64];
        std::snprintf(way, sizeof way, "max_grid_points = %d", maxGrid);
        std::printf("  %-40s %8.1f %14.2e %6zu/%-3zu ", way, whole.run.seconds / unit,
                    relativeChange(reference, sub.run.values), whole.settled, whole.points);
        for (const auto& [grid, count] : whole.finest) std::printf(" %d:%d", grid, count);
        std::printf("\n");
        std::fflush(stdout);
    }

    // Ways to a converged answer.
    auto costOf = [&](std::initializer_list<std::pair<int, int>> levels) {
        double s = 0.0;
        for (const auto& l : levels) s += whole[l].seconds;
        return s / unit;
    };
    auto exchangeExtrapolated = [&](int n) { return extrapolateFirstOrder(subset[{n, 1}].values, subset[{n, 2}].values); };
    std::printf("\n  %-58s %8s %14s %12s\n", "way", "x 11/1", "from reference", "settle change");
    std::printf("  %-58s %8.1f %14.2e %12s\n", "11 points, 1 exchange (the dialogue's numbers)", 1.0,
                relativeChange(reference, subset[{11, 1}].values), "");
    std::printf("  %-58s %8.1f %14.2e %12s\n", "11 points, 1 and 2 exchanges extrapolated", costOf({{11, 1}, {11, 2}}),
                relativeChange(reference, exchangeExtrapolated(11)), "");
    // Grid levels with the exchanges extrapolated on each, settled by the successive extrapolations.
    DensitySet previous, previousExtrapolation;
    double cost = 0.0;
    int level = 0;
    for (int n = 11; n <= finest; n = refinedGrid(n), ++level) {
        const DensitySet here = exchangeExtrapolated(n);
        cost += costOf({{n, 1}, {n, 2}});
        if (level >= 1) {
            const DensitySet extrapolated = extrapolateFirstOrder(previous, here);
            char way[80];
            std::snprintf(way, sizeof way, "grids 11 ... %d, each 1 and 2 exchanges, extrapolated", n);
            std::printf("  %-58s %8.1f %14.2e %12s\n", way, cost, relativeChange(reference, extrapolated), "");
            if (level >= 2) {
                std::snprintf(way, sizeof way, "%.2e", relativeChange(previousExtrapolation, extrapolated));
                std::printf("  %-58s %8s %14s %12s\n", "", "", "", way);
            }
            previousExtrapolation = extrapolated;
        }
        previous = here;
    }
    // The first-order extrapolations of successive pairs extrapolated again for a second-order rest:
    // (4 R(n/2, n) - R(n/4, n/2)) / 3, from three grids each with 1 and 2 exchanges.
    cost = costOf({{11, 1}, {11, 2}, {21, 1}, {21, 2}});
    for (int n = 41; n <= finest; n = refinedGrid(n)) {
        const int m = (n - 1) / 2 + 1, l = (m - 1) / 2 + 1;
        cost += costOf({{n, 1}, {n, 2}});
        const DensitySet first = extrapolateFirstOrder(exchangeExtrapolated(l), exchangeExtrapolated(m));
        const DensitySet second = extrapolateFirstOrder(exchangeExtrapolated(m), exchangeExtrapolated(n));
        DensitySet both = second;
        for (auto kind : {&DensitySet::rolling, &DensitySet::adherent, &DensitySet::transmigrated})
            for (std::size_t k = 0; k < (both.*kind).size(); ++k)
                (both.*kind)[k] = (4.0 * (second.*kind)[k] - (first.*kind)[k]) / 3.0;
        char way[96];
        std::snprintf(way, sizeof way, "grids %d, %d, %d, each 1 and 2 exchanges, to second order", l, m, n);
        std::printf("  %-58s %8.1f %14.2e %12s\n", way, cost, relativeChange(reference, both), "");
    }
    // The exchange correction taken from 11 points only, the grid levels with one exchange.
    const DensitySet exchangeShift = [&] {
        DensitySet shift = extrapolateFirstOrder(subset[{11, 1}].values, subset[{11, 2}].values);
        for (auto kind : {&DensitySet::rolling, &DensitySet::adherent, &DensitySet::transmigrated})
            for (std::size_t k = 0; k < (shift.*kind).size(); ++k) (shift.*kind)[k] -= (subset[{11, 1}].values.*kind)[k];
        return shift;
    }();
    cost = costOf({{11, 2}});
    previous = {};
    level = 0;
    for (int n = 11; n <= finest; n = refinedGrid(n), ++level) {
        cost += costOf({{n, 1}});
        if (level >= 1) {
            DensitySet extrapolated = extrapolateFirstOrder(previous, subset[{n, 1}].values);
            for (auto kind : {&DensitySet::rolling, &DensitySet::adherent, &DensitySet::transmigrated})
                for (std::size_t k = 0; k < (extrapolated.*kind).size(); ++k)
                    (extrapolated.*kind)[k] += (exchangeShift.*kind)[k];
            char way[80];
            std::snprintf(way, sizeof way, "grids 11 ... %d, 1 exchange, + exchange shift of 11 points", n);
            std::printf("  %-58s %8.1f %14.2e %12s\n", way, cost, relativeChange(reference, extrapolated), "");
        }
        previous = subset[{n, 1}].values;
    }
    return 0;
}
