#pragma once

#include <vector>

namespace flowchamber {

// The model's answer carries two errors that are first order in a step: the spacing of the grid
// along the chamber, 1 / (n - 1), and the time between two exchanges of cells between the
// populations. Halving a step halves its error, so two runs whose step differs by a factor of 2
// combine into a value whose first-order error is gone (Richardson extrapolation): 2 fine - coarse.
// The pieces here are pure: they combine values that runs at such levels gave, whatever ran them
// (benchmarks and tests build their references with them). The refinement the front ends run is
// in refinement.hpp.

// The densities one run gave at the times and positions it was read at, in the same order for every
// run that is combined: rolling, adherent and transmigrated cells (any unit, the same in all runs).
struct DensitySet {
    std::vector<double> rolling, adherent, transmigrated;
};

// 2 fine - coarse, value by value: the first-order error of a step halved from coarse to fine
// removed. Throws std::invalid_argument if the two do not hold the same number of values.
DensitySet extrapolateFirstOrder(const DensitySet& coarse, const DensitySet& fine);

// (4 fine - coarse) / 3: the same for an error of second order (grids with the second-order
// landing form).
DensitySet extrapolateSecondOrder(const DensitySet& coarse, const DensitySet& fine);

// Both steps at once, when the two errors add: from a base run, one with the grid's intervals
// doubled and one with the exchanges doubled, 2 finerGrid + 2 moreExchanges - 3 base.
DensitySet extrapolateBoth(const DensitySet& base, const DensitySet& finerGrid, const DensitySet& moreExchanges);

// How far `later` lies from `earlier`: for each kind of density the largest difference over that
// kind's largest value in `later` (a kind that is zero throughout has changed by 0), and the largest
// of the three. So a change of 1e-3 moves no density by more than a thousandth of the largest of its
// kind.
double relativeChange(const DensitySet& earlier, const DensitySet& later);

} // namespace flowchamber
