#include <flowchamber/kinetics/refinement.hpp>

#include <flowchamber/model/stability_numbers.hpp>
#include <flowchamber/model/time_stepping.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace flowchamber {

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Each level is run once however often the settling looks at it.
class LevelRuns {
public:
    explicit LevelRuns(const std::function<bool(RunLevel, StateValues&)>& valuesAt) : valuesAt_(valuesAt) {}

    bool ok(RunLevel level) { return at(level).first; }
    const StateValues& values(RunLevel level) { return at(level).second; }

    // The combination's values; empty states stay empty.
    StateValues combined(const Combination& combination) {
        StateValues sum;
        for (const WeightedRun& run : combination.runs) {
            const StateValues& v = values(run.level);
            for (std::size_t s = 0; s < sum.size(); ++s) {
                if (sum[s].empty()) sum[s].assign(v[s].size(), 0.0);
                for (std::size_t k = 0; k < v[s].size() && k < sum[s].size(); ++k) sum[s][k] += run.weight * v[s][k];
            }
        }
        return sum;
    }

    bool allOk(const Combination& combination) {
        return std::all_of(combination.runs.begin(), combination.runs.end(),
                           [&](const WeightedRun& run) { return ok(run.level); });
    }

private:
    const std::pair<bool, StateValues>& at(RunLevel level) {
        auto found = kept_.find(level);
        if (found != kept_.end()) return found->second;
        std::pair<bool, StateValues> made;
        made.first = valuesAt_(level, made.second);
        return kept_.emplace(level, std::move(made)).first->second;
    }

    const std::function<bool(RunLevel, StateValues&)>& valuesAt_;
    std::map<RunLevel, std::pair<bool, StateValues>> kept_;
};

// wFine x fine + wCoarse x coarse, a run that both hold taken once with its weights added.
Combination weightedSum(double wFine, const Combination& fine, double wCoarse, const Combination& coarse) {
    Combination out;
    auto add = [&](double weight, const WeightedRun& run) {
        for (WeightedRun& held : out.runs)
            if (held.level == run.level) {
                held.weight += weight * run.weight;
                return;
            }
        out.runs.push_back(WeightedRun{weight * run.weight, run.level});
    };
    for (const WeightedRun& run : fine.runs) add(wFine, run);
    for (const WeightedRun& run : coarse.runs) add(wCoarse, run);
    out.finest = fine.finest;
    return out;
}

// Extrapolation of two runs whose step lengths are in the ratio fineSteps : coarseSteps (exchanges,
// or grid intervals), for an error of order p: c / steps^p cancels in
// (fine steps^p x fine - coarse steps^p x coarse) / (fine steps^p - coarse steps^p); for a doubling,
// 2 fine - coarse at first order and (4 fine - coarse) / 3 at second.
Combination extrapolated(const Combination& coarse, double coarseSteps, const Combination& fine, double fineSteps,
                         int order = 1) {
    const double f = std::pow(fineSteps, order), c = std::pow(coarseSteps, order);
    return weightedSum(f / (f - c), fine, -c / (f - c), coarse);
}

// Where automatic exchanges start: 1 in the model's own equations; in the refined ones, where their
// exchanges are stable, and below the most allowed so that a pair can still be compared.
std::int32_t firstExchanges(LandingForm landing, const Refinement& refinement) {
    if (landing != LandingForm::secondOrder) return 1;
    return std::clamp<std::int32_t>(refinement.leastCouplingSteps, 1, std::max(refinement.maxCouplingSteps / 2, 1));
}

// The values on one grid: its exchanges fixed, or doubled until they settle and then extrapolated.
struct OnGrid {
    Combination combination;
    double couplingChange = notANumber;
    bool settled = true;
};

OnGrid onGrid(std::int32_t n, LandingForm landing, const Refinement& refinement, LevelRuns& runs) {
    if (!refinement.automaticCoupling)
        return OnGrid{singleRun(RunLevel{n, refinement.couplingSteps, landing}), notANumber, true};
    // Settled once the runs at k and 2k exchanges differ by less than the tolerance (that difference
    // is the error of the run at 2k, and the extrapolation of the two is closer still), or once two
    // successive extrapolations do (the error of the earlier one): on fine grids one exchange errs by
    // a hundredth where the extrapolation of 1 and 2 errs by a ten-thousandth, and the second test
    // saves doubling the exchanges three times more.
    std::int32_t k = firstExchanges(landing, refinement);
    std::optional<StateValues> previousExtrapolation;
    for (;;) {
        const std::int32_t finer = std::min(2 * k, refinement.maxCouplingSteps);
        const RunLevel coarse{n, k, landing}, fine{n, finer, landing};
        const bool bothOk = runs.ok(coarse) && runs.ok(fine);
        // The refined equations exchange at each step's middle, an error of second order.
        Combination here = extrapolated(singleRun(coarse), k, singleRun(fine), finer,
                                        landing == LandingForm::secondOrder ? 2 : 1);
        double change = bothOk ? couplingChange(runs.values(coarse), runs.values(fine)) : notANumber;
        StateValues values = runs.combined(here);
        if (bothOk && previousExtrapolation && !(change < refinement.couplingTolerance))
            change = std::min(change, couplingChange(*previousExtrapolation, values));
        const bool settled = bothOk && change < refinement.couplingTolerance;
        if (settled || finer >= refinement.maxCouplingSteps) return OnGrid{std::move(here), change, settled};
        if (bothOk) previousExtrapolation = std::move(values);
        else previousExtrapolation.reset();
        k = finer;
    }
}

// The first exchanges of the ladder (k0) on grid n, with the exchanges' correction that settled on
// `settledOn`: its extrapolation less its own run at k0.
OnGrid shiftedByExchanges(std::int32_t n, const OnGrid& settledOn, std::int32_t k0) {
    const RunLevel& settled = settledOn.combination.finest;
    const RunLevel one{n, k0, settled.landing}, theirs{settled.gridPoints, k0, settled.landing};
    OnGrid out{weightedSum(1.0, singleRun(one), 1.0, weightedSum(1.0, settledOn.combination, -1.0, singleRun(theirs))),
               settledOn.couplingChange, settledOn.settled};
    // Reported with the exchanges the correction was settled at, which its runs go up to.
    out.combination.finest = RunLevel{n, settled.couplingSteps, settled.landing};
    return out;
}

// The exchanges' correction of `settled` (exchangeGrid points) for the finer grids, if the grid
// before it, `coarser`, gives one that moves its run at the ladder's first exchanges to within the
// exchanges' tolerance of the same place: then the correction no longer depends on the grid to that
// tolerance, and its change is the larger of that difference and its own settling change.
std::optional<OnGrid> correctionThatHolds(const OnGrid& settled, const OnGrid& coarser, const Refinement& refinement,
                                          LevelRuns& runs) {
    const OnGrid moved = shiftedByExchanges(settled.combination.finest.gridPoints, coarser,
                                            firstExchanges(settled.combination.finest.landing, refinement));
    if (!settled.settled || !coarser.settled || !runs.allOk(settled.combination) || !runs.allOk(moved.combination))
        return std::nullopt;
    const double apart = couplingChange(runs.combined(moved.combination), runs.combined(settled.combination));
    if (!(apart < refinement.couplingTolerance)) return std::nullopt;
    OnGrid out = settled;
    out.couplingChange = std::max(settled.couplingChange, apart);
    return out;
}

// The change the next grid's extrapolation would show, foretold from the last two, `earlier` and
// `later`, where they show the extrapolations' rest falling fast and steadily: the later change at
// most a quarter of the earlier, the earlier itself within ten times the tolerance (far larger
// changes come before the grid resolves the rolling cells' front, and their ratios say nothing of
// the next), and the foretold change the later times their ratio, but never below an eighth of it:
// the third order at which the rest falls on a smooth answer. NaN where the two do not show it.
double foretoldChange(double earlier, double later, double tolerance) {
    if (!(earlier > 0.0) || !(later >= 0.0) || !std::isfinite(earlier) || !std::isfinite(later)) return notANumber;
    const double ratio = later / earlier;
    if (ratio > 0.25 || earlier > 10.0 * tolerance) return notANumber;
    return later * std::max(ratio, 0.125);
}

void checkRefinement(const Refinement& r) {
    if (r.automaticGrid ? r.maxGridPoints < leastFinestGrid : !isModelGrid(r.gridPoints))
        throw std::invalid_argument(r.automaticGrid ? "an automatic grid needs a finest grid of at least 41 points"
                                                    : "a grid along the chamber has 11, 21, 31 ... points");
    if (r.automaticCoupling ? r.maxCouplingSteps < 2 : r.couplingSteps < 1)
        throw std::invalid_argument(r.automaticCoupling ? "automatic exchanges need at least 2 exchanges to compare"
                                                        : "a run exchanges at least once per time step");
}

} // namespace

Combination singleRun(RunLevel level) { return Combination{{WeightedRun{1.0, level}}, level}; }

std::int32_t stableRefinedExchanges(const Conditions& conditions) {
    const ExchangeInputs in = exchangeInputsOf(conditions, outputStepSeconds(conditions, dialogueOutputStep));
    const RateConstants& r = conditions.rates;
    // Capture by bound cells is taken at its worst bound density, which most runs never reach, so
    // it is allowed twice the share.
    const double number = std::max({captureIntoRollingNumber(in, r.Theta_fr), rollingLossNumber(in, r.Theta_ra, r.Theta_rf),
                                    0.5 * worstBoundCaptureNumber(in, r.Theta_cc)});
    std::int32_t k = 1;
    // Not a number, or beyond any count of exchanges: the doubling decides.
    while (number / static_cast<double>(k) > 0.25 && k < (std::int32_t{1} << 20)) k *= 2;
    return k;
}

Refinement refinementFor(const Refinement& asked, const Conditions& conditions) {
    Refinement refinement = asked;
    refinement.leastCouplingSteps = std::max(asked.leastCouplingSteps, stableRefinedExchanges(conditions));
    return refinement;
}

Refinement dialogueRefinement() {
    Refinement r;
    r.automaticGrid = false;
    r.gridPoints = dialogueGridPoints;
    r.automaticCoupling = false;
    r.couplingSteps = 1;
    return r;
}

RefinementChoice settleRefinement(const Refinement& refinement,
                                  const std::function<bool(RunLevel level, StateValues& values)>& valuesAt) {
    checkRefinement(refinement);
    LevelRuns runs(valuesAt);
    RefinementChoice choice;
    if (!refinement.automaticGrid) {
        const OnGrid grid = onGrid(refinement.gridPoints, LandingForm::perSegment, refinement, runs);
        choice.combination = grid.combination;
        choice.couplingChange = grid.couplingChange;
        choice.ok = runs.allOk(choice.combination);
        choice.settled = choice.ok && grid.settled;
        return choice;
    }
    // Grids 11, 21, 41 ... in the refined equations: each extrapolated with the one before,
    // until two extrapolations agree. The exchanges are settled on each grid up to exchangeGrid,
    // and finer grids take its correction if the grid before gives nearly the same one.
    constexpr LandingForm landing = LandingForm::secondOrder;
    std::int32_t n = dialogueGridPoints;
    OnGrid previous = onGrid(n, landing, refinement, runs);
    std::optional<OnGrid> before, exchangesFrom;
    std::optional<StateValues> previousExtrapolation;
    double previousChange = notANumber;
    bool gridSettled = false;
    while (refinedGrid(n) <= refinement.maxGridPoints) {
        const std::int32_t finer = refinedGrid(n);
        if (n == exchangeGrid && refinement.automaticCoupling && before)
            exchangesFrom = correctionThatHolds(previous, *before, refinement, runs);
        OnGrid here = exchangesFrom ? shiftedByExchanges(finer, *exchangesFrom, firstExchanges(landing, refinement))
                                    : onGrid(finer, landing, refinement, runs);
        choice.combination = extrapolated(previous.combination, n - 1, here.combination, finer - 1, 2);
        choice.couplingChange = here.couplingChange;
        choice.ok = runs.allOk(choice.combination);
        StateValues values = runs.combined(choice.combination);
        if (previousExtrapolation) {
            choice.gridChange = choice.ok ? couplingChange(*previousExtrapolation, values) : notANumber;
            gridSettled = choice.ok && choice.gridChange < refinement.gridTolerance;
            const double foretold = foretoldChange(previousChange, choice.gridChange, refinement.gridTolerance);
            if (!gridSettled && refinement.foretoldSettling && refinedGrid(finer) <= refinement.maxGridPoints &&
                foretold < 0.5 * refinement.gridTolerance) {
                choice.gridChange = foretold;
                gridSettled = true;
            }
            previousChange = choice.gridChange;
        }
        const bool exchangesSettled = previous.settled && here.settled;
        if (gridSettled) {
            choice.settled = exchangesSettled;
            return choice;
        }
        previousExtrapolation = std::move(values);
        before = std::move(previous);
        previous = std::move(here);
        n = finer;
    }
    choice.settled = false;
    return choice;
}

PointResult combineRuns(const Combination& combination, const std::vector<const PointResult*>& runs,
                        const Conditions& conditions) {
    if (runs.size() != combination.runs.size() || runs.empty())
        throw std::invalid_argument("a combination needs one result for each of its runs");
    PointResult out;
    const PointResult& first = *runs.front();
    out.couplingSteps = combination.finest.couplingSteps;
    out.gridPoints = combination.finest.gridPoints;
    out.timeStepCount = first.timeStepCount;
    out.positions = first.positions;
    for (const PointResult* run : runs)
        if (!run->ok()) {
            out.failure = run->failure;
            for (std::size_t s = 0; s < out.densities.size(); ++s)
                out.densities[s].assign(first.densities[s].size(), notANumber);
            out.flags.assign(first.flags.size(), valueFailed);
            return out;
        }
    // One run of weight 1 is that run, to the bit.
    if (runs.size() == 1 && combination.runs.front().weight == 1.0) {
        out.densities = first.densities;
        out.flags = first.flags;
        return out;
    }
    for (std::size_t s = 0; s < out.densities.size(); ++s) {
        out.densities[s].assign(first.densities[s].size(), 0.0);
        for (std::size_t r = 0; r < runs.size(); ++r)
            for (std::size_t k = 0; k < out.densities[s].size(); ++k)
                out.densities[s][k] += combination.runs[r].weight * runs[r]->densities[s][k];
    }
    flagPointValues(conditions, out);
    return out;
}

PointTangents combineTangents(const Combination& combination, const std::vector<const PointTangents*>& runs,
                              const PointResult& combined) {
    PointTangents out;
    if (runs.empty()) return out;
    out.constants = runs.front()->constants;
    out.densities.assign(out.constants.size(), {});
    for (std::size_t t = 0; t < out.constants.size(); ++t)
        for (std::size_t s = 0; s < cellStateCount; ++s) {
            std::vector<double>& sum = out.densities[t][s];
            sum.assign(combined.densities[s].size(), combined.ok() ? 0.0 : notANumber);
            if (!combined.ok()) continue;
            for (std::size_t r = 0; r < runs.size(); ++r) {
                const std::vector<double>& v = runs[r]->densities[t][s];
                for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += combination.runs[r].weight * v[k];
            }
        }
    return out;
}

} // namespace flowchamber
