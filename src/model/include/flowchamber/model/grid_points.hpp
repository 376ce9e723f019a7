#pragma once

#include <cstdint>

#include <flowchamber/model/grid_positions.hpp>

namespace flowchamber {

// The model's equations hold on n points along the chamber, x*_i = (i - 1) / (n - 1). The dialogue
// program uses 11; the error of a grid is first order in its spacing, so finer grids of 21, 41,
// 81 ... points (each with twice the intervals of the one before) approach the continuous answer.
// Every grid of 10 j + 1 points holds the eleven positions x* = 0, 0.1 ... 1 that the tables and
// every sweep report.
inline constexpr std::int32_t dialogueGridPoints = gridPointCount;
inline constexpr int reportedPositionCount = gridPointCount;

// n - 1 a positive multiple of 10.
constexpr bool isModelGrid(std::int32_t n) { return n >= dialogueGridPoints && (n - 1) % 10 == 0; }

// The grid with twice the intervals: 11 -> 21 -> 41 -> 81 ...
constexpr std::int32_t refinedGrid(std::int32_t n) { return 2 * (n - 1) + 1; }

// How the cells that land from the bulk flow enter the near-wall band's equations on a grid.
enum class LandingForm : std::uint8_t {
    // The cells landing over each segment at the grid point that ends it: the model's equations on
    // n points (the dialogue's on 11), whose error is first order in the spacing.
    perSegment,
    // The refined equations: the same cells placed so that the grid's slopes carry them as the
    // continuous equations would, and the rolling cells' layer at the inlet (none roll in; the front
    // of those caught near it moves at the rolling velocity) carried along the cells' paths instead
    // of by the slopes. The same continuous answer as perSegment, with an error of second order in
    // the spacing. What the automatic grid refines.
    secondOrder,
};

// The grid point of an n-point grid (1 ... n) at the reported position g (1 ... 11, x* = (g - 1) / 10).
constexpr int gridPointAtPosition(int g, std::int32_t n) { return (g - 1) * ((n - 1) / 10) + 1; }

} // namespace flowchamber
