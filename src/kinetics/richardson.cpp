/*
 * Combines density results from runs at different resolutions so that leading discretisation
 * errors cancel, and measures how far two results differ. The extrapolations and the comparison
 * first require matching vector sizes for each kind of density, then work element by element, so
 * entry k must mean the same point in every run. Nothing is kept between calls.
 */
#include <flowchamber/kinetics/richardson.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>


namespace flowchamber {

namespace {

using Kind = std::vector<double> DensitySet::*;
constexpr Kind kinds[] = {&DensitySet::rolling, &DensitySet::adherent, &DensitySet::transmigrated};

void requireSameShape(const DensitySet& a, const DensitySet& b) {
    for (Kind kind : kinds)
        if ((a.*kind).size() != (b.*kind).size())
            throw std::invalid_argument("runs combined by extrapolation must hold the same densities");
}

} // namespace

template <class Combine> DensitySet eachValue(const DensitySet& coarse, const DensitySet& fine, Combine combine) {
    requireSameShape(coarse, fine);
    DensitySet out;
    for (Kind kind : kinds) {
        const std::vector<double>& c = coarse.*kind;
        const std::vector<double>& f = fine.*kind;
        std::vector<double>& o = out.*kind;
        o.resize(c.size());
        for (std::size_t k = 0; k < c.size(); ++k) o[k] = combine(c[k], f[k]);
    }
    return out;
}

// Assumes the error halves from coarse to fine: 1.2 and 1.1 give 2.2 - 1.2 = 1.0.
DensitySet extrapolateFirstOrder(const DensitySet& coarse, const DensitySet& fine) {
    return eachValue(coarse, fine, [](double c, double f) { return 2.0 * f - c; });
}

// Assumes the error falls to a quarter: 1.4 and 1.1 give (4.4 - 1.4) / 3 = 1.0.
DensitySet extrapolateSecondOrder(const DensitySet& coarse, const DensitySet& fine) {
    return eachValue(coarse, fine, [](double c, double f) { return (4.0 * f - c) / 3.0; });
}

// Adds both first-order corrections to the base, b + 2(g - b) + 2(e - b), assuming each refinement
// halves its own, independent error. With errors 0.2 and 0.4 on a true 1.0, 1.6, 1.5 and 1.4 give
// 5.8 - 4.8 = 1.0.
DensitySet extrapolateBoth(const DensitySet& base, const DensitySet& finerGrid, const DensitySet& moreExchanges) {
    requireSameShape(base, finerGrid);
    requireSameShape(base, moreExchanges);
    DensitySet out;
    for (Kind kind : kinds) {
        const std::vector<double>& b = base.*kind;
        const std::vector<double>& g = finerGrid.*kind;
        const std::vector<double>& e = moreExchanges.*kind;
        std::vector<double>& o = out.*kind;
        o.resize(b.size());
        for (std::size_t k = 0; k < b.size(); ++k) o[k] = (2.0 * g[k] + 2.0 * e[k]) - 3.0 * b[k];
    }
    return out;
}

// Takes the worst kind's largest move over its largest later magnitude, so small entries don't
// dominate: {1, 4} to {2, 4} gives 0.25.
double relativeChange(const DensitySet& earlier, const DensitySet& later) {
    requireSameShape(earlier, later);
    double change = 0.0;
    for (Kind kind : kinds) {
        const std::vector<double>& a = earlier.*kind;
        const std::vector<double>& b = later.*kind;
        double largest = 0.0, moved = 0.0;
        for (std::size_t k = 0; k < b.size(); ++k) {
            // A value that is not a number has not settled (and std::max would pass over it).
            if (std::isnan(a[k]) || std::isnan(b[k])) return std::numeric_limits<double>::quiet_NaN();
            largest = std::max(largest, std::abs(b[k]));
            moved = std::max(moved, std::abs(b[k] - a[k]));
        }
        // Also keeps an empty or all-zero kind from reaching the infinity below, which is for
        // densities that vanished entirely.
        if (moved == 0.0) continue;
        change = std::max(change, largest > 0.0 ? moved / largest : std::numeric_limits<double>::infinity());
    }
    return change;
}

} // namespace flowchamber
