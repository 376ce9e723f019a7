#include <flowchamber/model/grid_positions.hpp>

#include <cmath>

namespace flowchamber {

std::optional<int> gridPointAt(double xStar) {
    const double tenths = xStar * 10.0;
    const double nearest = std::round(tenths);
    if (!(std::abs(tenths - nearest) <= 1e-6) || nearest < 0.0 || nearest > 10.0) return std::nullopt;
    return static_cast<int>(nearest) + 1;
}

} // namespace flowchamber
