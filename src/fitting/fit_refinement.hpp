#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/measurements.hpp>
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/model/conditions.hpp>

namespace flowchamber::fit {

// The library's refinement for each flow condition, on the model values at that condition's
// measurements with these constants, each state against its own largest value: measured at the
// times, positions and states of a sweep's rows, each condition's choice is that of the sweep point
// with its flow and constants.
struct FitRefinement {
    std::vector<RefinementChoice> conditions;

    std::vector<Combination> combinations() const {
        std::vector<Combination> out;
        for (const RefinementChoice& c : conditions) out.push_back(c.combination);
        return out;
    }
    bool ok() const {
        return std::all_of(conditions.begin(), conditions.end(), [](const RefinementChoice& c) { return c.ok; });
    }
    bool settled() const {
        return std::all_of(conditions.begin(), conditions.end(), [](const RefinementChoice& c) { return c.settled; });
    }
    // The largest over the conditions; NaN when not measured (a fixed grid or fixed exchanges).
    double largest(double RefinementChoice::*change) const {
        double worst = std::numeric_limits<double>::quiet_NaN();
        for (const RefinementChoice& c : conditions) {
            const double v = c.*change;
            if (!std::isnan(v) && !(v <= worst)) worst = v;
        }
        return worst;
    }
    int finestGrid() const {
        int n = dialogueGridPoints;
        for (const RefinementChoice& c : conditions) n = std::max(n, c.combination.finest.gridPoints);
        return n;
    }
    int mostExchanges() const {
        int k = 1;
        for (const RefinementChoice& c : conditions) k = std::max(k, c.combination.finest.couplingSteps);
        return k;
    }
};

// The refinement that settles for each flow condition with its constants `rates` (one set per
// condition); the model values at the measurements on up to `threads` threads.
FitRefinement settleAt(const Refinement& refinement, const Conditions& run, const MeasurementSet& data,
                       std::span<const RateValues> rates, unsigned threads);

// The fewest exchanges per time step among the runs of the combinations (at least 1).
int fewestExchanges(const std::vector<Combination>& combinations);

// How much the model values at the measurements (`fitted`, with these combinations and constants)
// change when every run of the combinations takes twice the exchanges: each value against itself,
// with a floor of a thousandth of the largest; infinite when the runs with the doubled exchanges
// fail. A report on the fit, not the rule that settles the exchanges.
double changeWithExchangesDoubled(const Conditions& run, const MeasurementSet& data,
                                  const std::vector<Combination>& combinations, std::span<const RateValues> rates,
                                  const std::vector<double>& fitted, unsigned threads);

// Why a refinement did not settle at the estimate, and what to do, for the fit's status reason.
std::string unsettledReason(const FitRefinement& choice, const Refinement& refinement);

} // namespace flowchamber::fit
