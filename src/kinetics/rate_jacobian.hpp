#pragma once

#include <array>
#include <vector>

#include <flowchamber/kinetics/dae_integrator.hpp>

namespace flowchamber {

// The three residuals are linear in y and y' with constant coefficients:
//   g = dg/dy y + dg/dy' y' + terms free of y and y'.
// The slope stencil ties a point to its two upstream neighbours (and point 2 to point 3,
// downstream), so dg/dy is a band of these widths; y' enters each differential row on the
// diagonal only, and not the inlet row. Both depend on the coefficients alone, never on y, y' or
// the coupling arrays.
inline constexpr int jacobianLowerBandwidth = 2;
inline constexpr int jacobianUpperBandwidth = 1;

// A square matrix over the grid points, indexed from 1 like the grid. Rows and columns beyond the
// n points of a system stay 0.
struct GridMatrix {
    std::array<std::array<double, gridPointCount>, gridPointCount> entries{};

    double& operator()(int row, int column) { return entries[index(row)][index(column)]; }
    double operator()(int row, int column) const { return entries[index(row)][index(column)]; }

private:
    static std::size_t index(int i) { return static_cast<std::size_t>(i - 1); }
};

// dg/dy within its band (two left of the diagonal to one right of it) and dg/dy' on the diagonal,
// on n grid points (n >= 3).
struct LinearResidual {
    int n = gridPointCount;
    std::vector<std::array<double, 4>> bands = std::vector<std::array<double, 4>>(gridPointCount); // per row
    GridArray bySlope;  // dg/dy' on the diagonal; 0 in the inlet row

    // dg(row)/dy(column); 0 outside the band.
    double byState(int row, int column) const {
        const int offset = column - row + jacobianLowerBandwidth;
        if (offset < 0 || offset > jacobianLowerBandwidth + jacobianUpperBandwidth) return 0.0;
        return bands[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(offset)];
    }
    double& byStateAt(int row, int column) {
        return bands[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - row + jacobianLowerBandwidth)];
    }
};

// The linear form of the residual of one system on n grid points (n >= 3).
LinearResidual linearResidual(DaeSystem system, int n, const RateCoefficients& coefficients);

// One entry of the iteration matrix of the integrator's Newton iteration, dg/dy + cj dg/dy'.
inline double iterationEntry(const LinearResidual& form, double cj, int row, int column) {
    const double byState = form.byState(row, column);
    return row == column ? byState + cj * form.bySlope(row) : byState;
}

// The whole iteration matrix, for n <= 11.
GridMatrix iterationMatrix(const LinearResidual& form, double cj);

// y'' along the solution: differentiating g = 0 in time gives dg/dy y' + dg/dy' y'' = 0, row by
// row for the differential rows; the inlet row, held fixed, has none.
GridArray secondDerivative(const LinearResidual& form, const GridArray& yp);

} // namespace flowchamber
