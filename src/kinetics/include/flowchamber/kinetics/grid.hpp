#pragma once

#include <array>

namespace flowchamber {

// The model follows the cells at 11 points along the chamber floor: point 1 at the inlet,
// point 6 at the centre, point 11 at the outlet (x* = (i - 1) / 10).
inline constexpr int gridPointCount = 11;
inline constexpr int centreGridPoint = 6;

// One value per grid point, indexed from 1 like the grid points themselves.
struct GridArray {
    std::array<double, gridPointCount> values{};

    double& operator()(int i) { return values[static_cast<std::size_t>(i - 1)]; }
    double operator()(int i) const { return values[static_cast<std::size_t>(i - 1)]; }
    double* data() { return values.data(); }
    const double* data() const { return values.data(); }
    void fill(double value) { values.fill(value); }
};

} // namespace flowchamber
