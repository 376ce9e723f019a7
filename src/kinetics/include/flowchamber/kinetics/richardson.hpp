#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace flowchamber {

// The model's answer carries two errors that are first order in a step: the spacing of the grid
// along the chamber, 1 / (n - 1), and the time between two exchanges of cells between the
// populations. Halving a step halves its error, so two runs whose step differs by a factor of 2
// combine into a value whose first-order error is gone (Richardson extrapolation): 2 fine - coarse.
// The pieces here are pure: they combine values that runs at such levels gave, whatever ran them.

// The densities one run gave at the times and positions it was read at, in the same order for every
// run that is combined: rolling, adherent and transmigrated cells (any unit, the same in all runs).
struct DensitySet {
    std::vector<double> rolling, adherent, transmigrated;
};

// 2 fine - coarse, value by value: the first-order error of a step halved from coarse to fine
// removed. Throws std::invalid_argument if the two do not hold the same number of values.
DensitySet extrapolateFirstOrder(const DensitySet& coarse, const DensitySet& fine);

// Both steps at once, when the two errors add: from a base run, one with the grid's intervals
// doubled and one with the exchanges doubled, 2 finerGrid + 2 moreExchanges - 3 base.
DensitySet extrapolateBoth(const DensitySet& base, const DensitySet& finerGrid, const DensitySet& moreExchanges);

// How far `later` lies from `earlier`: for each kind of density the largest difference over that
// kind's largest value in `later` (a kind that is zero throughout has changed by 0), and the largest
// of the three. So a change of 1e-3 moves no density by more than a thousandth of the largest of its
// kind.
double relativeChange(const DensitySet& earlier, const DensitySet& later);

struct SettleOptions {
    double tolerance = 1e-3; // on relativeChange between successive extrapolations
    int maxLevels = 6;       // runs made at most; at least 3 are needed to judge a change
};

struct Settled {
    DensitySet values;       // the last extrapolation (the only run, with fewer than two levels)
    int levels = 0;          // runs made
    bool converged = false;  // the last change is below the tolerance
    // relativeChange between successive extrapolations, from the third level on; the last is the
    // one the outcome stands on. Infinite with fewer than three levels.
    double change = std::numeric_limits<double>::infinity();
    std::vector<double> changes;
};

// Refines until the answer settles: runLevel(0), runLevel(1) ... are runs whose step halves from one
// level to the next. After each level from the second on, the last two levels are extrapolated; from
// the third on, the change between the last two extrapolations is measured, and refining stops once
// it is below the tolerance (converged) or after maxLevels runs (not converged: the last
// extrapolation is returned with its change).
Settled settleByRichardson(const std::function<DensitySet(int level)>& runLevel, const SettleOptions& options = {});

// The model's continuous answer, refined in both steps. The grid runs through 11, 21, 41 ... points
// up to maxGridPoints (the last grid of that chain not above it); on each grid the exchanges are extrapolated from k and 2k per time step,
// because the exchange error is not the same on every grid (it grows as the grid resolves the
// steep profiles near the inlet: on 161 points one exchange per time step errs by several
// thousandths where on 11 it errs by a ten-thousandth); the grid levels are then settled by
// settleByRichardson. run(gridPoints, couplingSteps) makes one run.
struct RefinementOptions {
    double tolerance = 1e-3;
    std::int32_t maxGridPoints = 321;
    std::int32_t couplingSteps = 1; // k
};

Settled settleGridAndExchanges(const std::function<DensitySet(std::int32_t gridPoints, std::int32_t couplingSteps)>& run,
                               const RefinementOptions& options = {});

} // namespace flowchamber
