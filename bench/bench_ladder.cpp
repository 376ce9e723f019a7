// Where the default's time goes, level by level: the sweep over an hour of flow that
// bench_sweep_program times (four shear stresses x 50 values of Theta_fr x 50 of Theta_ra, 10^4
// sweep points) settled point by point as the sweep tool settles it, eight sweep points to a block
// as it hands them to a thread, each level asked for run for the points of the block that ask for
// it together. For every level (grid points x exchanges x landing form): how many points run it,
// how many of those use its values in the combination they report, and its share of the CPU time;
// then where the points settle, and the levels run per point whose values the reported combination
// does not hold (read only to judge the settling), the ratios of successive grid changes, and what
// ending the ladders earlier by a few rules would save and move. The unit is the same sweep on 11
// points with one exchange, blocks of eight likewise. All of it twice: for the ladder that runs
// every grid until two extrapolations agree (Refinement::foretoldSettling off) and for the
// default, then how far the default's values lie from the other's, point by point.
//
//   bench_ladder [every n-th sweep point, default 1] [threads, default 4] [config, default the hour's]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <flowchamber/configrun/config_sweep.hpp>
#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/parallel.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/model/time_stepping.hpp>
#include <flowchamber/runconfig/run_config.hpp>
#include "example_config.hpp"
#include "thread_clock.hpp"

namespace {

using namespace flowchamber;

using bench::threadSeconds;

// The example sweep over an hour, Theta_ra swept beside Theta_fr: the config of
// `bench_sweep_program hour`.
std::string hourConfigText() {
    std::string config = bench::exampleSweepConfigText();
    auto lineStarting = [&](const std::string& start, const std::string& with) {
        bench::replaceLineStarting(config, "bench_ladder", "examples/shear_sweep.toml", start, with);
    };
    lineStarting("total_time_s = ", "total_time_s = 3600");
    lineStarting("theta_ra_per_m = ", "");
    lineStarting("theta_fr_per_m = {", "theta_fr_per_m = { first = 5.0, step = 2.0, count = 50 }\n"
                                       "theta_ra_per_m = { first = 100.0, step = 20.0, count = 50 }");
    return config;
}

// The request of sweep point p as the sweep tool makes it.
PointRequest requestOf(const RunConfig& config, std::size_t p) {
    const std::array<double, runParameterCount> parameters = sweepPointParameters(config, p);
    PointRequest request;
    request.conditions = config.base;
    for (const SweptParameter& swept : config.sweep)
        setRunParameter(request.conditions, swept.parameter, parameters[static_cast<std::size_t>(swept.parameter)]);
    if (config.times) request.times = *config.times;
    else request.steps = dialogueRecordedSteps(config.base);
    request.positions = config.positions;
    return request;
}

struct LevelFigures {
    std::size_t points = 0, used = 0;
    double seconds = 0.0;
};

struct PointLadder {
    std::vector<RunLevel> ran;
    RefinementChoice choice;
    // The grid change and the distance of the answer from the reported one, had the ladder ended at
    // each finer grid from 41 points on up to the one it settled on.
    std::vector<std::pair<double, double>> stops;
    StateValues reported;
};

// What a settling that asks for a level not yet run throws.
struct NotYetRun {
    RunLevel level;
};

// The values the settling compares: each state's densities, the transmigrated only with transmigration.
StateValues valuesOf(const PointResult& result, bool transmigration) {
    StateValues values;
    for (std::size_t s = 0; s < values.size(); ++s)
        if (s != 2 || transmigration) values[s] = result.densities[s];
    return values;
}

// One block of sweep points settled in step, as the library settles a block: each point's settling
// runs as far as its levels so far take it, and the levels asked for in a round run together for
// the points that asked.
void settleBlock(const std::vector<PointRequest>& block, const Refinement& asked, DaeIntegrator& engine,
                 std::vector<PointLadder>& ladders, std::map<RunLevel, LevelFigures>& figures) {
    std::vector<std::map<RunLevel, PointResult>> kept(block.size());
    std::vector<std::size_t> open(block.size());
    for (std::size_t j = 0; j < open.size(); ++j) open[j] = j;
    while (!open.empty()) {
        std::map<RunLevel, std::vector<std::size_t>> wanted;
        std::vector<std::size_t> still;
        for (const std::size_t j : open) {
            const bool transmigration = block[j].conditions.rates.hasTransmigration;
            try {
                ladders[j].choice = settleRefinement(refinementFor(asked, block[j].conditions), [&](RunLevel level, StateValues& values) {
                    const auto found = kept[j].find(level);
                    if (found == kept[j].end()) throw NotYetRun{level};
                    values = valuesOf(found->second, transmigration);
                    return found->second.ok();
                });
            } catch (const NotYetRun& missing) {
                wanted[missing.level].push_back(j);
                still.push_back(j);
            }
        }
        for (const auto& [level, members] : wanted) {
            std::vector<PointRequest> at;
            for (const std::size_t j : members) {
                PointRequest request = block[j];
                request.refinement.reset();
                request.gridPoints = level.gridPoints;
                request.couplingSteps = level.couplingSteps;
                request.landing = level.landing;
                at.push_back(std::move(request));
            }
            const double start = threadSeconds();
            std::vector<PointResult> made = runPoints(at, engine);
            figures[level].seconds += threadSeconds() - start;
            figures[level].points += members.size();
            for (std::size_t i = 0; i < members.size(); ++i) {
                kept[members[i]].emplace(level, std::move(made[i]));
                ladders[members[i]].ran.push_back(level);
            }
        }
        open = std::move(still);
    }
    // The same settling ended early, on the values already run: where the ladder's changes go.
    for (std::size_t j = 0; j < block.size(); ++j) {
        const bool transmigration = block[j].conditions.rates.hasTransmigration;
        auto valuesAt = [&](RunLevel level, StateValues& values) {
            const PointResult& r = kept[j].at(level);
            values = valuesOf(r, transmigration);
            return r.ok();
        };
        auto combined = [&](const Combination& c) {
            StateValues sum;
            for (const WeightedRun& run : c.runs) {
                StateValues v;
                valuesAt(run.level, v);
                for (std::size_t s = 0; s < sum.size(); ++s) {
                    sum[s].resize(v[s].size(), 0.0);
                    for (std::size_t k = 0; k < v[s].size(); ++k) sum[s][k] += run.weight * v[s][k];
                }
            }
            return sum;
        };
        const StateValues& reported = ladders[j].reported = combined(ladders[j].choice.combination);
        for (std::int32_t n = leastFinestGrid; n <= ladders[j].choice.combination.finest.gridPoints; n = 2 * n - 1) {
            Refinement shorter = refinementFor(asked, block[j].conditions);
            shorter.maxGridPoints = n;
            const RefinementChoice early = settleRefinement(shorter, valuesAt);
            ladders[j].stops.emplace_back(early.gridChange, couplingChange(reported, combined(early.combination)));
        }
    }
}

std::string levelName(RunLevel level) {
    char text[64];
    std::snprintf(text, sizeof text, "%4d points, %2d exchanges, %s", level.gridPoints, level.couplingSteps,
                  level.landing == LandingForm::secondOrder ? "refined" : "per segment");
    return text;
}

struct Ladders {
    std::vector<PointLadder> points;
    double seconds = 0.0, unitSeconds = 0.0;
};

// The settling of every `every`-th sweep point of the config under `asked`, and its figures printed.
Ladders laddersOf(const RunConfig& config, const Refinement& asked, std::size_t every, unsigned threads, const char* name) {
    std::vector<std::size_t> chosen;
    for (std::size_t p = 0; p < sweepPointCount(config); p += every) chosen.push_back(p);
    constexpr std::size_t perBlock = 8;
    const std::size_t blocks = (chosen.size() + perBlock - 1) / perBlock;

    std::vector<PointLadder> ladders(chosen.size());
    std::map<RunLevel, LevelFigures> figures;
    std::mutex merging;
    std::vector<double> unitSeconds(threads, 0.0);
    std::vector<std::unique_ptr<DaeIntegrator>> engines;
    for (unsigned t = 0; t < threads; ++t) engines.push_back(makeEngine(Engine::exact));
    parallelFor(blocks, threads, [&](unsigned thread, std::size_t b) {
        std::vector<PointRequest> block;
        for (std::size_t j = b * perBlock; j < std::min(chosen.size(), (b + 1) * perBlock); ++j)
            block.push_back(requestOf(config, chosen[j]));
        // The unit: the block on the dialogue's 11 points with one exchange.
        const double start = threadSeconds();
        (void)runPoints(block, *engines[thread]);
        unitSeconds[thread] += threadSeconds() - start;
        std::vector<PointLadder> mine(block.size());
        std::map<RunLevel, LevelFigures> local;
        settleBlock(block, asked, *engines[thread], mine, local);
        const std::lock_guard<std::mutex> lock(merging);
        for (std::size_t j = 0; j < mine.size(); ++j) ladders[b * perBlock + j] = std::move(mine[j]);
        for (const auto& [level, f] : local) {
            figures[level].points += f.points;
            figures[level].seconds += f.seconds;
        }
    });

    double unit = 0.0, total = 0.0;
    for (const double s : unitSeconds) unit += s;
    for (const auto& [level, f] : figures) total += f.seconds;
    std::map<std::int32_t, std::size_t> settledOn, notSettledOn;
    std::map<std::size_t, std::size_t> unusedPerPoint;
    std::map<std::vector<RunLevel>, std::size_t> ladderCounts;
    for (const PointLadder& ladder : ladders) {
        std::set<RunLevel> used;
        for (const WeightedRun& run : ladder.choice.combination.runs) used.insert(run.level);
        for (const RunLevel& level : used) ++figures[level].used;
        (ladder.choice.settled ? settledOn : notSettledOn)[ladder.choice.combination.finest.gridPoints]++;
        unusedPerPoint[ladder.ran.size() - used.size()]++;
        ladderCounts[ladder.ran]++;
    }
    std::printf("%s: %zu sweep points (every %zu-th), blocks of %zu, %u threads; CPU time of the settling %.2f s, "
                "of the 11-point one-exchange sweep %.3f s: %.1f times\n",
                name, chosen.size(), every, perBlock, threads, total, unit, total / unit);
    std::printf("  %-38s %7s %7s %9s %7s %9s\n", "level", "points", "used", "CPU s", "share", "ms/point");
    for (const auto& [level, f] : figures)
        std::printf("  %-38s %7zu %7zu %9.3f %6.1f%% %9.3f\n", levelName(level).c_str(), f.points, f.used, f.seconds,
                    100.0 * f.seconds / total, 1e3 * f.seconds / static_cast<double>(std::max<std::size_t>(f.points, 1)));
    std::printf("  where the points settle (finest grid):");
    for (const auto& [n, count] : settledOn) std::printf(" %d: %zu", n, count);
    for (const auto& [n, count] : notSettledOn) std::printf(" (not settled by %d: %zu)", n, count);
    std::printf("\n  levels run whose values the reported combination does not hold, per point:");
    for (const auto& [n, count] : unusedPerPoint) std::printf(" %zu: %zu points", n, count);
    std::printf("\n  the ladders run (levels in the order asked for), most frequent first:\n");
    std::vector<std::pair<std::size_t, std::vector<RunLevel>>> byCount;
    for (const auto& [ran, count] : ladderCounts) byCount.emplace_back(count, ran);
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [count, ran] : byCount) {
        std::printf("  %6zu:", count);
        for (const RunLevel& level : ran) std::printf(" %d/%d", level.gridPoints, level.couplingSteps);
        std::printf("\n");
    }
    // The changes of successive grids, and what ending a ladder once the next change, foretold from
    // the last two, is below the tolerance times a margin would save and move.
    std::printf("  ratios of successive grid changes (the change at 81 over that at 41 ...), by where the point settles:\n");
    for (const std::int32_t settled : {81, 161, 321}) {
        std::vector<double> ratios;
        for (const PointLadder& ladder : ladders)
            if (ladder.choice.combination.finest.gridPoints == settled && ladder.choice.settled)
                for (std::size_t k = 1; k < ladder.stops.size(); ++k)
                    ratios.push_back(ladder.stops[k].first / ladder.stops[k - 1].first);
        std::sort(ratios.begin(), ratios.end());
        if (ratios.empty()) continue;
        std::printf("    settled on %3d: %zu ratios, min %.3f, median %.3f, 90%% %.3f, max %.3f\n", settled, ratios.size(),
                    ratios.front(), ratios[ratios.size() / 2], ratios[ratios.size() * 9 / 10], ratios.back());
    }
    for (const double steepest : {0.5, 0.3, 0.25})
        for (const double margin : {1.0, 0.5, 0.25}) {
            std::size_t earlier = 0, wereUnsettled = 0;
            double moved = 0.0;
            for (const PointLadder& ladder : ladders)
                for (std::size_t k = 1; k + 1 < ladder.stops.size(); ++k) {
                    const double ratio = ladder.stops[k].first / ladder.stops[k - 1].first;
                    if (ratio < steepest && ladder.stops[k].first * ratio < margin * asked.gridTolerance) {
                        ++earlier;
                        if (!ladder.choice.settled) ++wereUnsettled;
                        moved = std::max(moved, ladder.stops[k].second);
                        break;
                    }
                }
            std::printf("  ending where the changes shrink by %.2f or more and the next is foretold below %.2f of the "
                        "tolerance: %zu points end earlier (%zu of them not settled by the finest grid), moved by at "
                        "most %.2e\n", steepest, margin, earlier, wereUnsettled, moved);
        }
    // Ending at 41 points on the first change alone, taking the next change as at most `assumed` of it.
    for (const double assumed : {0.3, 0.5}) {
        std::size_t earlier = 0;
        double moved = 0.0, worstRatio = 0.0;
        for (const PointLadder& ladder : ladders) {
            if (ladder.stops.size() < 2) continue;
            worstRatio = std::max(worstRatio, ladder.stops[1].first / ladder.stops[0].first);
            if (ladder.stops[0].first * assumed < 0.5 * asked.gridTolerance) {
                ++earlier;
                moved = std::max(moved, ladder.stops[0].second);
            }
        }
        std::printf("  ending at 41 points where %.2f of the first change is below half the tolerance: %zu points, moved "
                    "by at most %.2e (largest ratio of the second change to the first: %.3f)\n",
                    assumed, earlier, moved, worstRatio);
    }
    return Ladders{std::move(ladders), total, unit};
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::size_t every = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 1;
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 4;
    const RunConfig config = argc > 3 ? readRunConfigFile(argv[3]) : readRunConfig(hourConfigText(), "hour.toml");
    std::printf("%s\n", argc > 3 ? argv[3] : "the sweep over an hour of bench_sweep_program hour");
    Refinement everyGrid = refinementOf(config);
    everyGrid.foretoldSettling = false;
    const Ladders before = laddersOf(config, everyGrid, every, threads, "every grid until two extrapolations agree");
    const Ladders after = laddersOf(config, refinementOf(config), every, threads, "the default, settling on a foretold change too");
    double moved = 0.0;
    std::size_t earlier = 0, flagsChanged = 0;
    for (std::size_t p = 0; p < after.points.size(); ++p) {
        moved = std::max(moved, couplingChange(before.points[p].reported, after.points[p].reported));
        earlier += after.points[p].choice.combination.finest.gridPoints < before.points[p].choice.combination.finest.gridPoints;
        flagsChanged += after.points[p].choice.settled != before.points[p].choice.settled;
    }
    std::printf("the default against every grid: %.3f of its CPU time (%.1f against %.1f units); %zu points end on a "
                "coarser grid, %zu change whether they settle; the values move by at most %.2e (each kind of density "
                "relative to its largest value at the point)\n",
                after.seconds / before.seconds, after.seconds / after.unitSeconds, before.seconds / before.unitSeconds,
                earlier, flagsChanged, moved);
    return 0;
}
