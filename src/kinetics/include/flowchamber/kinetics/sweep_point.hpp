#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <flowchamber/model/sweep_plan.hpp>
#include <flowchamber/kinetics/grid.hpp>

namespace flowchamber {

// What the recording reads of the sweep point under way: the rolling, adherent and
// transmigrated cells (scaled states) and, for each rate constant in the order
// Theta_fr, Theta_ra, Theta_cc, Theta_ar, Theta_rf, its loop index (1 ... valueCount) and
// its current value.
struct SweepPointView {
    const GridArray& rolling;       // Y3
    const GridArray& adherent;      // Adh
    const GridArray& transmigrated; // Trm
    std::array<std::int32_t, rateConstantCount> loopIndex{};
    std::array<double, rateConstantCount> rateValue{};
    std::size_t point = 0; // in the order of the sweep points, from 0

    std::int32_t index(RateConstant r) const { return loopIndex[static_cast<int>(r)]; }
    double value(RateConstant r) const { return rateValue[static_cast<int>(r)]; }
};

} // namespace flowchamber
