/*
 * Works out how total time, output step and search height turn into numbers of steps, and formats
 * numbers for messages. The conversion from scaled time to seconds is the base: the step count
 * divides by it, and the smallest usable total time is tested against that same count. No state is
 * kept between calls.
 */
#include "dialogue/sweep_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace flowchamber {

// Inverts tau = t vs / (2b): b = 1e-4 m, vs = 4e-6 m/s and a step of 0.01 give 0.5 s.
double outputStepSeconds(const SimulationParameters& p, double outputStep) {
    return ((2.0 * p.halfHeight) / p.settlingVelocity) * outputStep;
}

std::int32_t timeStepCountOf(const SimulationParameters& p, double outputStep) {
    const double q = std::trunc(p.totalTime / outputStepSeconds(p, outputStep));
    // One below the maximum, so that the + 1 at the end cannot overflow. The range tests must
    // precede the cast, which is undefined for values outside 32 bits.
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
    // The unit of the fourth significant digit: 1.111104 s gives 0.001, and the proposal becomes
    // 1.112 s.
    double scale = std::pow(10.0, std::floor(std::log10(exact)) - 3.0);
    // Step lengths near the bottom of the subnormal range have no power of ten below them.
    if (!(scale > 0.0)) scale = std::numeric_limits<double>::denorm_min();
    double proposal = std::ceil(exact / scale) * scale;
    SimulationParameters trial = p;
    trial.totalTime = proposal;
    // Rounding in the products can leave the quotient just under 9, so the real count decides.
    while (timeStepCountOf(trial, outputStep) < 10) {
        proposal += scale;
        trial.totalTime = proposal;
    }
    return proposal;
}

double settlingSearchSteps(const SimulationParameters& p) {
    const double a = p.cellRadius;
    const double start = a * 3.0 + p.microvilliLength;
    const double step = a * 0.001;
    const double top = std::max(a * 4.0 + p.microvilliLength, p.halfHeight * 2.0);
    constexpr double never = std::numeric_limits<double>::infinity();
    if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(start) || !std::isfinite(top)) return never;
    // Doubles lie furthest apart at the top, so a step that counts there counts all the way up.
    if (!(top + step > top)) return never;
    return std::max(0.0, (top - start) / step);
}

std::string describeNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

} // namespace flowchamber
