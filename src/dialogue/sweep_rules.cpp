#include "dialogue/sweep_rules.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace flowchamber {

double outputStepSeconds(const SimulationParameters& p, double outputStep) {
    return ((2.0 * p.halfHeight) / p.settlingVelocity) * outputStep;
}

std::int32_t timeStepCountOf(const SimulationParameters& p, double outputStep) {
    const double q = std::trunc(p.totalTime / outputStepSeconds(p, outputStep));
    constexpr double largest = std::numeric_limits<std::int32_t>::max() - 1;
    constexpr double smallest = std::numeric_limits<std::int32_t>::min();
    if (std::isnan(q)) return 1;
    if (q >= largest) return std::numeric_limits<std::int32_t>::max();
    if (q <= smallest) return std::numeric_limits<std::int32_t>::min() + 1;
    return static_cast<std::int32_t>(q) + 1;
}

double smallestTotalTimeForTenSteps(const SimulationParameters& p, double outputStep) {
    // Round 9 step lengths up to 4 significant digits so that the printed value itself works.
    const double exact = 9.0 * outputStepSeconds(p, outputStep);
    const double scale = std::pow(10.0, std::floor(std::log10(exact)) - 3.0);
    double proposal = std::ceil(exact / scale) * scale;
    SimulationParameters trial = p;
    trial.totalTime = proposal;
    while (timeStepCountOf(trial, outputStep) < 10) {
        proposal += scale;
        trial.totalTime = proposal;
    }
    return proposal;
}

std::string describeNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

} // namespace flowchamber
