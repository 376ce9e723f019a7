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
//   bench_grid_levels orders [finest grid, default 1281] [total time in s, default 300]
//       every sweep point against a finer reference (641 and 1281 points, 16 and 32 exchanges): where
//       the default's cost goes, the order of each level's error and of each extrapolation's, the
//       exchanges' share, and the default beside a cheaper variant (about a minute of CPU)
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kinetics/exact_step_engine.hpp"
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/kinetics/richardson.hpp>
#include <flowchamber/kinetics/sweep_driver.hpp>
#include <flowchamber/kinetics/sweep_points.hpp>
#include <flowchamber/model/densities.hpp>
#include <flowchamber/model/grid_points.hpp>
#include <flowchamber/model/time_stepping.hpp>
#include <flowchamber/testing/example_chamber.hpp>
#include "thread_clock.hpp"

namespace {

using namespace flowchamber;

using bench::threadSeconds;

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

LevelRun runLevel(const Sweep& sweep, int gridPoints, int couplingSteps, int thetaFrStride,
                  LandingForm landing = LandingForm::perSegment) {
    LevelRun run;
    const double start = threadSeconds();
    for (double shear : sweep.shearStresses) {
        Conditions c = testing::exampleChamber(testing::FlowInputs{shear, 5.0, 1.0});
        c.rates = RateConstants{5.0, 500.0, 0.002, 0.001, 50.0, false, 0.0};
        SweepPlan plan = testing::fixedRatePlan();
        testing::setDuration(c, plan, sweep.totalTime, 600.0);
        plan.gridPoints = gridPoints;
        plan.couplingSteps = couplingSteps;
        plan.landing = landing;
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
            for (int g = 2; g <= reportedPositionCount; ++g) request.positions.push_back(g);
            request.refinement = rule;
            const PointResult point = runPoint(request, engine);
            ++out.points;
            if (point.choice.settled) ++out.settled;
            ++out.finest[point.choice.combination.finest.gridPoints];
            // In the collector's order: point by point, time by time, positions fastest.
            append(perShear, DensitySet{point.densities[0], point.densities[1], point.densities[2]});
        }
        append(out.run.values, perShear);
    }
    out.run.seconds = threadSeconds() - start;
    return out;
}

} // namespace

// The rolling cells at x* = 0.5 and 0.1 and the whole set's distance from the finest extrapolation,
// for grids 11 ... finest and 1 ... 16 exchanges, at one sweep point (2 dyn/cm^2, Theta_fr 5 /m).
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
    std::printf("one sweep point, 2 dyn/cm^2, Theta_fr 5 /m, %.0f s: rolling cells/cm^2 at x* = 0.5 | x* = 0.1 | "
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

namespace {

// Every sweep point of the shear example at the levels asked for, each level run once; the CPU
// seconds of each point's run are kept so that a rule's cost is the sum of the levels it used.
class PointLevels {
public:
    explicit PointLevels(std::vector<PointRequest> requests) : requests_(std::move(requests)) {}

    std::size_t points() const { return requests_.size(); }
    const PointRequest& request(std::size_t point) const { return requests_[point]; }

    const StateValues& values(RunLevel level, std::size_t point) { return at(level)[point].values; }
    double seconds(RunLevel level, std::size_t point) { return at(level)[point].seconds; }

    // The values of a combination at one point, and at every point.
    StateValues combinedAt(const Combination& combination, std::size_t point) {
        StateValues out;
        for (const WeightedRun& run : combination.runs) {
            const StateValues& v = values(run.level, point);
            for (std::size_t s = 0; s < v.size(); ++s) {
                if (out[s].empty()) out[s].assign(v[s].size(), 0.0);
                for (std::size_t k = 0; k < v[s].size(); ++k) out[s][k] += run.weight * v[s][k];
            }
        }
        return out;
    }
    std::vector<StateValues> combined(const Combination& combination) {
        std::vector<StateValues> out;
        for (std::size_t p = 0; p < points(); ++p) out.push_back(combinedAt(combination, p));
        return out;
    }

private:
    struct Run {
        StateValues values;
        double seconds = 0.0;
    };
    const std::vector<Run>& at(RunLevel level) {
        auto found = runs_.find(level);
        if (found != runs_.end()) return found->second;
        std::vector<Run> made(points());
        ExactStepEngine engine;
        for (std::size_t p = 0; p < points(); ++p) {
            PointRequest request = requests_[p];
            request.gridPoints = level.gridPoints;
            request.couplingSteps = level.couplingSteps;
            request.landing = level.landing;
            const double start = threadSeconds();
            PointResult result = runPoint(request, engine);
            made[p].seconds = threadSeconds() - start;
            for (std::size_t s = 0; s < made[p].values.size(); ++s) made[p].values[s] = std::move(result.densities[s]);
        }
        return runs_.emplace(level, std::move(made)).first->second;
    }

    std::vector<PointRequest> requests_;
    std::map<RunLevel, std::vector<Run>> runs_;
};

Combination weighted(std::initializer_list<std::pair<double, const Combination*>> parts) {
    Combination out;
    for (const auto& [weight, part] : parts)
        for (const WeightedRun& run : part->runs) out.runs.push_back(WeightedRun{weight * run.weight, run.level});
    return out;
}

// The first-order error c / intervals removed from two grids (or c / exchanges from two exchanges).
Combination firstOrder(const Combination& coarse, double coarseSteps, const Combination& fine, double fineSteps) {
    return weighted({{fineSteps / (fineSteps - coarseSteps), &fine}, {-coarseSteps / (fineSteps - coarseSteps), &coarse}});
}

// Errors c1 h + c2 h^2 removed from three grids of intervals n1 < n2 < n3.
Combination secondOrder(const Combination& a, double na, const Combination& b, double nb, const Combination& c, double nc) {
    // With h = 1 / n: weights w of sum 1 whose sums of w h and w h^2 vanish (Lagrange at h = 0).
    const double ha = 1.0 / na, hb = 1.0 / nb, hc = 1.0 / nc;
    const double wa = hb * hc / ((ha - hb) * (ha - hc)), wb = ha * hc / ((hb - ha) * (hb - hc)),
                 wc = ha * hb / ((hc - ha) * (hc - hb));
    return weighted({{wa, &a}, {wb, &b}, {wc, &c}});
}

// One grid with its exchanges extrapolated from k and 2k.
Combination exchangesExtrapolated(std::int32_t n, std::int32_t k, LandingForm landing = LandingForm::perSegment) {
    return firstOrder(singleRun(RunLevel{n, k, landing}), k, singleRun(RunLevel{n, 2 * k, landing}), 2 * k);
}

// The same combination with every grid's exchanges replaced by that grid's 16/32 extrapolation: what
// is left of a combination's distance from it is the error of its exchanges alone.
Combination exchangesConverged(const Combination& combination) {
    std::map<std::pair<std::int32_t, LandingForm>, double> gridWeights;
    for (const WeightedRun& run : combination.runs) gridWeights[{run.level.gridPoints, run.level.landing}] += run.weight;
    Combination out;
    for (const auto& [grid, weight] : gridWeights) {
        const Combination converged = exchangesExtrapolated(grid.first, 16, grid.second);
        for (const WeightedRun& run : converged.runs) out.runs.push_back(WeightedRun{weight * run.weight, run.level});
    }
    return out;
}

struct Spread {
    double median = 0.0, p90 = 0.0, largest = 0.0;
    std::size_t worstPoint = 0;
};

// How far each point lies from the reference (each kind relative to the reference's largest value of
// that kind at that point, as the refinement measures its changes), over the points.
Spread spreadOf(const std::vector<StateValues>& values, const std::vector<StateValues>& reference) {
    std::vector<double> d;
    Spread out;
    for (std::size_t p = 0; p < values.size(); ++p) {
        d.push_back(couplingChange(values[p], reference[p]));
        if (d.back() >= out.largest) {
            out.largest = d.back();
            out.worstPoint = p;
        }
    }
    std::vector<double> sorted = d;
    std::sort(sorted.begin(), sorted.end());
    out.median = sorted[sorted.size() / 2];
    out.p90 = sorted[sorted.size() * 9 / 10];
    return out;
}

// Where a point's largest difference from the reference lies: kind, reading, position.
std::string whereLargest(const StateValues& v, const StateValues& reference, std::size_t positions) {
    static constexpr const char* kinds[] = {"rolling", "adherent", "transmigrated"};
    double largest = -1.0;
    std::string at;
    for (std::size_t s = 0; s < v.size(); ++s) {
        double scale = 0.0;
        for (double x : reference[s]) scale = std::max(scale, std::abs(x));
        if (scale == 0.0) continue;
        for (std::size_t k = 0; k < v[s].size(); ++k)
            if (std::abs(v[s][k] - reference[s][k]) / scale > largest) {
                largest = std::abs(v[s][k] - reference[s][k]) / scale;
                char text[96];
                std::snprintf(text, sizeof text, "%s, reading %zu of 10, x* = %.1f", kinds[s], k / positions + 1,
                              static_cast<double>(k % positions + 1) / 10.0);
                at = text;
            }
    }
    return at;
}

} // namespace

int errorOrders(int finest, double totalTime) {
    // The shear example's 80 sweep points, read as the dialogue records them when t is swept.
    Sweep sweep;
    sweep.totalTime = totalTime;
    std::vector<PointRequest> requests;
    {
        Conditions c = testing::exampleChamber();
        SweepPlan plan = testing::fixedRatePlan();
        testing::setDuration(c, plan, totalTime, 600.0);
        const double stepSeconds = plan.outputStep * 2.0 * c.chamber.halfHeight / c.derived.settlingVelocity;
        for (int k = 1; k <= 10; ++k) sweep.times.push_back(stepSeconds * ((plan.timeStepCount - 1) * k / 10));
    }
    for (double shear : sweep.shearStresses)
        for (int k = 0; k < sweep.thetaFrCount; ++k) {
            PointRequest request;
            request.conditions = testing::exampleChamber(testing::FlowInputs{shear, 5.0, 1.0});
            request.conditions.rates = RateConstants{5.0 + sweep.thetaFrStep * k, 500.0, 0.002, 0.001, 50.0, false, 0.0};
            SweepPlan plan = testing::fixedRatePlan();
            testing::setDuration(request.conditions, plan, totalTime, 600.0);
            request.times = sweep.times;
            for (int g = 2; g <= reportedPositionCount; ++g) request.positions.push_back(g);
            requests.push_back(request);
        }
    const std::size_t positions = reportedPositionCount - 1;
    PointLevels levels(requests);
    double unit = runLevel(sweep, 11, 1, 1).seconds;
    for (int again = 0; again < 6; ++again) unit = std::min(unit, runLevel(sweep, 11, 1, 1).seconds);

    std::printf("examples/shear_sweep.toml, every one of its 80 sweep points on its own, %.0f s, exact steps, one thread\n"
                "distances: per sweep point, each kind of density relative to its largest value there; median, 90th "
                "percentile and largest over the points\n\n",
                totalTime);
    std::fflush(stdout);

    // The references: the tests' and a finer one.
    const std::int32_t coarseRef = (finest - 1) / 2 + 1;
    std::map<std::int32_t, Combination> converged; // each grid's exchanges extrapolated from 16 and 32
    std::map<std::int32_t, std::vector<StateValues>> onGrid;
    for (std::int32_t n = dialogueGridPoints; n <= finest; n = refinedGrid(n)) {
        converged[n] = exchangesExtrapolated(n, 16);
        onGrid[n] = levels.combined(converged[n]);
    }
    const std::vector<StateValues> reference =
        levels.combined(firstOrder(converged[coarseRef], coarseRef - 1, converged[finest], finest - 1));
    const Combination testsReference =
        firstOrder(exchangesExtrapolated(161, 8), 160, exchangesExtrapolated(321, 8), 320);
    auto print = [](const char* what, const Spread& s) {
        std::printf("  %-64s %9.2e %9.2e %9.2e\n", what, s.median, s.p90, s.largest);
    };
    std::printf("reference: %d and %d points, 16 and 32 exchanges, extrapolated\n", coarseRef, finest);
    std::printf("  %-64s %9s %9s %9s\n", "distance from it", "median", "90 %", "largest");
    print("the tests' reference (161 and 321 points, 8 and 16 exchanges)", spreadOf(levels.combined(testsReference), reference));
    if (finest >= 1281) { // below that, the two grids below are the tests' own
        const std::int32_t below = (coarseRef - 1) / 2 + 1;
        print("the same from the two grids below the reference's",
              spreadOf(levels.combined(firstOrder(converged[below], below - 1, converged[coarseRef], coarseRef - 1)),
                       reference));
    }

    // The order of the grid's error and of the extrapolations'.
    std::printf("\ngrids, each with its exchanges extrapolated from 16 and 32, against the reference; 'order' is log2 "
                "of the ratio of the largest changes of successive doublings\n");
    std::printf("  %6s %12s %12s %7s | %20s %14s %12s %7s | %20s\n", "points", "from ref.", "change", "order",
                "first order, 2 grids", "(tests' ref.)", "change", "order", "second order, 3 grids");
    double lastChange = 0.0, lastFirstChange = 0.0;
    std::vector<StateValues> lastFirst;
    for (std::int32_t n = dialogueGridPoints; n <= finest; n = refinedGrid(n)) {
        std::printf("  %6d %12.2e", n, spreadOf(onGrid[n], reference).largest);
        if (n == dialogueGridPoints) {
            std::printf("\n");
            continue;
        }
        const std::int32_t m = (n - 1) / 2 + 1;
        const double change = spreadOf(onGrid[m], onGrid[n]).largest;
        std::printf(" %12.2e", change);
        if (lastChange > 0.0) std::printf(" %7.2f", std::log2(lastChange / change));
        else std::printf(" %7s", "");
        lastChange = change;
        const std::vector<StateValues> first = levels.combined(firstOrder(converged[m], m - 1, converged[n], n - 1));
        if (n < finest)
            std::printf(" | %20.2e %14.2e", spreadOf(first, reference).largest,
                        spreadOf(first, levels.combined(testsReference)).largest);
        else std::printf(" | %35s", "(the reference)");
        if (!lastFirst.empty()) {
            const double firstChange = spreadOf(lastFirst, first).largest;
            std::printf(" %12.2e", firstChange);
            if (lastFirstChange > 0.0) std::printf(" %7.2f", std::log2(lastFirstChange / firstChange));
            else std::printf(" %7s", "");
            lastFirstChange = firstChange;
            const std::int32_t l = (m - 1) / 2 + 1;
            if (n < finest)
                std::printf(" | %20.2e",
                            spreadOf(levels.combined(secondOrder(converged[l], l - 1, converged[m], m - 1, converged[n], n - 1)),
                                     reference)
                                .largest);
        }
        std::printf("\n");
        lastFirst = first;
    }
    {
        const std::vector<StateValues> first = levels.combined(firstOrder(converged[161], 160, converged[321], 320));
        const Spread s = spreadOf(first, reference);
        std::printf("  the first-order extrapolation of 161 and 321 points lies farthest from the reference at sweep point %zu "
                    "(%.1f dyn/cm^2, Theta_fr %.0f /m): %s\n",
                    s.worstPoint, sweep.shearStresses[s.worstPoint / static_cast<std::size_t>(sweep.thetaFrCount)],
                    requests[s.worstPoint].conditions.rates.Theta_fr,
                    whereLargest(first[s.worstPoint], reference[s.worstPoint], positions).c_str());
    }

    // The exchanges: their error on each grid, extrapolated or not.
    std::printf("\nexchanges per time step on each grid, against that grid's 16/32 extrapolation (largest over the points)\n");
    std::printf("  %6s %16s %16s %16s %30s\n", "points", "1 exchange", "1 and 2 extr.", "2 and 4 extr.",
                "1 + the grid below's 2/4 shift");
    for (std::int32_t n = dialogueGridPoints; n <= std::min(finest, 321); n = refinedGrid(n)) {
        std::printf("  %6d %16.2e %16.2e %16.2e", n, spreadOf(levels.combined(singleRun(RunLevel{n, 1})), onGrid[n]).largest,
                    spreadOf(levels.combined(exchangesExtrapolated(n, 1)), onGrid[n]).largest,
                    spreadOf(levels.combined(exchangesExtrapolated(n, 2)), onGrid[n]).largest);
        if (n > dialogueGridPoints) {
            // One exchange on this grid, shifted as the 2/4 extrapolation shifts one exchange on the grid
            // below: what it would cost to take the exchanges' correction from a coarser grid.
            const std::int32_t m = (n - 1) / 2 + 1;
            const Combination one = singleRun(RunLevel{n, 1}), e = exchangesExtrapolated(m, 2), v = singleRun(RunLevel{m, 1});
            std::printf(" %30.2e", spreadOf(levels.combined(weighted({{1.0, &one}, {1.0, &e}, {-1.0, &v}})), onGrid[n]).largest);
        }
        std::printf("\n");
    }

    // The library's rule and a cheaper variant: which levels each point ran, what that cost, how far
    // the values lie from both references, and how much of that is the exchanges'.
    std::printf("\nthe library's refinement (grid_tolerance 1e-3), each point settled on its own; cost in units of the "
                "11-point one-exchange sweep (%.2f ms)\n",
                unit * 1e3);
    struct Variant {
        const char* name;
        Refinement rule;
    };
    Refinement cheaper;
    cheaper.maxCouplingSteps = 2;
    for (const Variant& variant : {Variant{"default (max_grid_points 321)", Refinement{}},
                                   Variant{"max_coupling_steps = 2 (exchanges 1 and 2 on every grid, flagged unsettled)", cheaper}}) {
        std::map<std::int32_t, double> costByGrid;
        std::map<std::int32_t, std::map<std::int32_t, int>> exchangesByGrid; // grid -> most exchanges run -> points
        std::map<std::int32_t, int> finestGrids;
        std::vector<StateValues> values(levels.points()), exchangesOnly(levels.points());
        std::size_t settled = 0, settledButFar = 0;
        for (std::size_t p = 0; p < levels.points(); ++p) {
            std::map<std::int32_t, std::int32_t> most;
            // Exchanges start where the point's constants keep them stable, as the library's point runs do.
            const Refinement rule = refinementFor(variant.rule, levels.request(p).conditions);
            const RefinementChoice choice = settleRefinement(rule, [&](RunLevel level, StateValues& v) {
                v = levels.values(level, p);
                costByGrid[level.gridPoints] += levels.seconds(level, p);
                most[level.gridPoints] = std::max(most[level.gridPoints], level.couplingSteps);
                return true;
            });
            for (const auto& [grid, k] : most) ++exchangesByGrid[grid][k];
            ++finestGrids[choice.combination.finest.gridPoints];
            values[p] = levels.combinedAt(choice.combination, p);
            exchangesOnly[p] = levels.combinedAt(exchangesConverged(choice.combination), p);
            if (choice.settled) {
                ++settled;
                if (couplingChange(values[p], reference[p]) > 1e-3) ++settledButFar;
            }
        }
        double total = 0.0;
        for (const auto& [grid, seconds] : costByGrid) total += seconds;
        std::printf("  %s: %.1f x 11/1, %zu of %zu settled (%zu of them farther than 1e-3 from the reference); finest grids",
                    variant.name, total / unit, settled, levels.points(), settledButFar);
        for (const auto& [grid, count] : finestGrids) std::printf(" %d:%d", grid, count);
        std::printf("\n    cost by grid (x 11/1, and how many points ran up to k exchanges there):");
        for (const auto& [grid, seconds] : costByGrid) {
            std::printf("\n      %4d points: %7.1f ", grid, seconds / unit);
            for (const auto& [k, count] : exchangesByGrid[grid]) std::printf(" k %d: %d", k, count);
        }
        std::printf("\n    %-62s %9s %9s %9s\n", "distance", "median", "90 %", "largest");
        std::printf("  ");
        print("  from the reference", spreadOf(values, reference));
        std::printf("  ");
        print("  from the tests' reference", spreadOf(values, levels.combined(testsReference)));
        std::printf("  ");
        print("  of its exchanges alone (from the same grids at 16/32 exchanges)", spreadOf(values, exchangesOnly));
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "orders")
        return errorOrders(argc > 2 ? std::atoi(argv[2]) : 1281, argc > 3 ? std::atof(argv[3]) : 300.0);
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
    double defaultRatio = 0.0;
    for (std::int32_t maxGrid = 161; maxGrid <= finest; maxGrid = refinedGrid(maxGrid)) {
        const RefinedRun whole = runRefined(sweep, maxGrid, 1), sub = runRefined(sweep, maxGrid, stride);
        char way[64];
        std::snprintf(way, sizeof way, "max_grid_points = %d", maxGrid);
        std::printf("  %-40s %8.1f %14.2e %6zu/%-3zu ", way, whole.run.seconds / unit,
                    relativeChange(reference, sub.run.values), whole.settled, whole.points);
        for (const auto& [grid, count] : whole.finest) std::printf(" %d:%d", grid, count);
        std::printf("\n");
        std::fflush(stdout);
        if (maxGrid == Refinement{}.maxGridPoints) defaultRatio = whole.run.seconds / unit;
    }
    // The unit steps eight sweep points side by side on the dialogue's grid; one run of the 41
    // points that three grids need to see two extrapolations agree costs about ten of it alone.
    if (defaultRatio > 0.0)
        std::printf("  the default (max_grid_points = %d) against the 11-point one-exchange sweep, the computation alone: "
                    "%.1f x (`bench_grid_levels orders` shows where the time goes; bench_sweep_program times the "
                    "two as programs, start-up included)\n",
                    Refinement{}.maxGridPoints, defaultRatio);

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

    // The automatic grid's refined equations: each grid with its 1 and 2 exchanges extrapolated
    // (at second order: the refined equations exchange at each step's middle), and successive
    // grids extrapolated at second order.
    std::printf("\n  the refined equations (the landing in the second-order form, the rolling cells' inlet layer along their paths, the exchanges at each step's middle), each grid with 1 and 2 exchanges extrapolated\n");
    std::printf("  %6s %14s %22s\n", "points", "from reference", "(4 fine - coarse) / 3");
    previous = {};
    for (int n = 11; n <= finest; n = refinedGrid(n)) {
        const DensitySet here = extrapolateSecondOrder(runLevel(sweep, n, 1, stride, LandingForm::secondOrder).values,
                                                       runLevel(sweep, n, 2, stride, LandingForm::secondOrder).values);
        std::printf("  %6d %14.2e", n, relativeChange(reference, here));
        if (n > 11) std::printf(" %22.2e", relativeChange(reference, extrapolateSecondOrder(previous, here)));
        std::printf("\n");
        std::fflush(stdout);
        previous = here;
    }
    return 0;
}
