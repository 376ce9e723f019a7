#pragma once

#include <optional>

namespace flowchamber {

// The model follows the cells at 11 points along the chamber floor: point 1 at the inlet,
// point 6 at the centre, point 11 at the outlet, x* = (g - 1) / 10.
inline constexpr int gridPointCount = 11;
inline constexpr int centreGridPoint = 6;

// Position along the chamber of grid point g (1 = inlet ... 11 = outlet), x* = (g - 1) / 10.
constexpr double positionOfGridPoint(int g) { return static_cast<double>(g - 1) / 10.0; }

// The grid point that a position x* (0 at the inlet ... 1 at the outlet, as a config, a
// measurements file or a design gives it) names: within a millionth of a tenth of (g - 1) / 10,
// so that a position written with seven significant digits, or computed with rounding, still
// names its grid point; none for a position between grid points or off the chamber.
std::optional<int> gridPointAt(double xStar);

} // namespace flowchamber
