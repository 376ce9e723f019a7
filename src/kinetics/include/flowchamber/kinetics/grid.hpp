#pragma once

#include <cstddef>
#include <vector>

// The dialogue's 11 grid points and finer grids of n points (n - 1 a multiple of 10), which hold
// those eleven positions too, at every (n - 1) / 10-th point: what a sweep reports is read at them.
#include <flowchamber/model/grid_points.hpp>

namespace flowchamber {

// One value per grid point, indexed from 1 like the grid points themselves; 11 points unless told.
struct GridArray {
    std::vector<double> values = std::vector<double>(gridPointCount);

    GridArray() = default;
    explicit GridArray(int points) : values(static_cast<std::size_t>(points)) {}

    int size() const { return static_cast<int>(values.size()); }
    double& operator()(int i) { return values[static_cast<std::size_t>(i - 1)]; }
    double operator()(int i) const { return values[static_cast<std::size_t>(i - 1)]; }
    double* data() { return values.data(); }
    const double* data() const { return values.data(); }
    void fill(double value) { values.assign(values.size(), value); }
};

} // namespace flowchamber
