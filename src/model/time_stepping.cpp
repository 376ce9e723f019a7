#include <flowchamber/model/time_stepping.hpp>

#include <cmath>
#include <limits>

namespace flowchamber {

double outputStepSeconds(const Conditions& c, double outputStep) {
    return ((2.0 * c.chamber.halfHeight) / c.derived.settlingVelocity) * outputStep;
}

std::int32_t timeStepCountOf(const Conditions& c, double outputStep) {
    const double q = std::trunc(c.totalTime / outputStepSeconds(c, outputStep));
    constexpr double largest = std::numeric_limits<std::int32_t>::max() - 1;
    constexpr double smallest = std::numeric_limits<std::int32_t>::min();
    if (std::isnan(q)) return 1;
    if (q >= largest) return std::numeric_limits<std::int32_t>::max();
    if (q <= smallest) return std::numeric_limits<std::int32_t>::min() + 1;
    return static_cast<std::int32_t>(q) + 1;
}

double smallestTotalTimeForTenSteps(const Conditions& c, double outputStep) {
    // Round 9 step lengths up to 4 significant digits so that the printed value itself works.
    const double exact = 9.0 * outputStepSeconds(c, outputStep);
    double scale = std::pow(10.0, std::floor(std::log10(exact)) - 3.0);
    // Step lengths near the bottom of the subnormal range have no power of ten below them.
    if (!(scale > 0.0)) scale = std::numeric_limits<double>::denorm_min();
    double proposal = std::ceil(exact / scale) * scale;
    Conditions trial = c;
    trial.totalTime = proposal;
    while (timeStepCountOf(trial, outputStep) < 10) {
        proposal += scale;
        trial.totalTime = proposal;
    }
    return proposal;
}

} // namespace flowchamber
