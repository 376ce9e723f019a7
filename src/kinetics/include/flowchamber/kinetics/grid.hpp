#pragma once

#include <array>

#include <flowchamber/model/grid_positions.hpp>

namespace flowchamber {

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
