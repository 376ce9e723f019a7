#include "end_time.hpp"

#include <cmath>
#include <string_view>

namespace flowchamber::plot {

namespace {

std::optional<double> echoValue(const RunResults& results, std::string_view label) {
    for (const EchoLine& echo : results.echoes) {
        if (echo.label == label) return echo.value;
    }
    return std::nullopt;
}

} // namespace

std::optional<double> lastStepTime(const RunResults& results) {
    const auto b = echoValue(results, "Half Flow Chamber Height b:");           // inch
    const auto viscosity = echoValue(results, "Medium Viscosity:");            // cp
    const auto cellDensity = echoValue(results, "Cell Density:");              // g/ml
    const auto mediumDensity = echoValue(results, "Medium Density:");          // g/ml
    const auto radius = echoValue(results, "Cell Radius a:");                  // micro-metre
    const auto totalTime = echoValue(results, "Total time:");                  // s
    if (!b || !viscosity || !cellDensity || !mediumDensity || !radius || !totalTime) return std::nullopt;

    // Stokes settling of the cells in SI units, as the run computes it.
    const double a = *radius * 1e-6;
    const double settling = ((*cellDensity - *mediumDensity) * 1000.0 * 2.0 * a * a * static_cast<double>(9.81f)) /
                            (9.0 * *viscosity * static_cast<double>(0.001f));
    const double step = (2.0 * *b * 0.0254 / settling) * static_cast<double>(0.02f);
    if (!(step > 0.0) || !std::isfinite(step) || !(*totalTime >= 0.0)) return std::nullopt;
    const double steps = std::trunc(*totalTime / step) + 1.0;
    if (!std::isfinite(steps) || steps > 1e12) return std::nullopt;
    return steps * step;
}

} // namespace flowchamber::plot
