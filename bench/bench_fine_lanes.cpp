// What a grid point and a step cost on each level of the ladder: eight sweep points of one flow,
// differing in Theta_fr and Theta_ra, run together (side by side in the exact engine's lanes) and
// each run alone (stepped by itself, one point at a time), in turn, rep by rep, so that a drift in
// the machine's speed moves both. Prints, per level, the nanoseconds per grid point and exchange
// step of one sweep point, alone and in lanes (medians of the reps, and their range), and the median
// of the reps' ratios; and checks that both give the same values to the bit.
//
//   bench_fine_lanes [reps, default 5] [total time in s, default 3600]
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kinetics/exact_step_engine.hpp"
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/model/time_stepping.hpp>
#include <flowchamber/testing/example_chamber.hpp>
#include "median.hpp"

namespace {

using namespace flowchamber;

using bench::median;

std::vector<PointRequest> batchAt(std::int32_t grid, std::int32_t exchanges, LandingForm landing, double totalTime) {
    std::vector<PointRequest> batch;
    for (int k = 0; k < sweepLanes; ++k) {
        PointRequest request;
        request.conditions = testing::exampleRates();
        SweepPlan plan = testing::fixedRatePlan();
        testing::setDuration(request.conditions, plan, totalTime, 600.0);
        request.conditions.rates.Theta_fr = 5.0 + 10.0 * k;
        request.conditions.rates.Theta_ra = 100.0 + 50.0 * k;
        request.times = {0.1 * totalTime, 0.5 * totalTime, totalTime};
        request.positions = {2, 6, 11};
        request.gridPoints = grid;
        request.couplingSteps = exchanges;
        request.landing = landing;
        batch.push_back(request);
    }
    return batch;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double totalTime = argc > 2 ? std::atof(argv[2]) : 3600.0;
    std::printf("eight sweep points of one flow over %.0f s, together in lanes against each alone, %d reps in turn, "
                "one thread\n",
                totalTime, reps);
    std::printf("  %-30s %22s %22s %14s\n", "level", "alone ns/(point step)", "lanes ns/(point step)",
                "alone / lanes");
    struct Level {
        std::int32_t grid, exchanges;
        LandingForm landing;
    };
    const Level levels[] = {{11, 1, LandingForm::perSegment}, {11, 1, LandingForm::secondOrder},
                            {21, 1, LandingForm::secondOrder}, {41, 1, LandingForm::secondOrder},
                            {81, 1, LandingForm::secondOrder}, {161, 1, LandingForm::secondOrder},
                            {321, 1, LandingForm::secondOrder}, {81, 2, LandingForm::secondOrder},
                            {21, 1, LandingForm::perSegment}};
    for (const Level& level : levels) {
        const std::vector<PointRequest> batch = batchAt(level.grid, level.exchanges, level.landing, totalTime);
        const double steps = static_cast<double>(timeStepCountOf(batch.front().conditions, dialogueOutputStep)) *
                             level.exchanges * static_cast<double>(batch.size()) * level.grid;
        std::vector<double> alone, lanes, ratios;
        bool same = true;
        for (int r = 0; r <= reps; ++r) {
            // The first rep forms the shared propagators and warms the caches; it is not counted.
            ExactStepEngine together;
            auto start = std::chrono::steady_clock::now();
            const std::vector<PointResult> inLanes = runPoints(batch, together);
            const double t = seconds(start);
            start = std::chrono::steady_clock::now();
            std::vector<PointResult> byThemselves;
            for (const PointRequest& request : batch) {
                ExactStepEngine engine;
                byThemselves.push_back(runPoint(request, engine));
            }
            const double a = seconds(start);
            for (std::size_t k = 0; k < batch.size(); ++k)
                for (std::size_t s = 0; s < inLanes[k].densities.size(); ++s)
                    for (std::size_t v = 0; v < inLanes[k].densities[s].size(); ++v)
                        same = same && std::bit_cast<std::uint64_t>(inLanes[k].densities[s][v]) ==
                                           std::bit_cast<std::uint64_t>(byThemselves[k].densities[s][v]);
            if (r == 0) continue;
            alone.push_back(1e9 * a / steps);
            lanes.push_back(1e9 * t / steps);
            ratios.push_back(a / t);
        }
        const std::string name = std::to_string(level.grid) + " points, " + std::to_string(level.exchanges) +
                                 (level.exchanges == 1 ? " exchange" : " exchanges") +
                                 (level.landing == LandingForm::secondOrder ? ", refined" : ", model's");
        std::printf("  %-30s %6.2f (%5.2f-%5.2f) %8.2f (%5.2f-%5.2f) %8.2f%s\n", name.c_str(), median(alone),
                    *std::min_element(alone.begin(), alone.end()), *std::max_element(alone.begin(), alone.end()),
                    median(lanes), *std::min_element(lanes.begin(), lanes.end()),
                    *std::max_element(lanes.begin(), lanes.end()), median(ratios),
                    same ? "" : "   VALUES DIFFER");
        if (!same) return 1;
    }
    return 0;
}
