#pragma once

#include <array>
#include <cstdint>

#include "dialogue/simulation_parameters.hpp"

namespace flowchamber {

// The five rate constants in the fixed order of the dialogue, the loops and the results file.
enum class RateConstant { fr = 0, ra = 1, cc = 2, ar = 3, rf = 4 };
inline constexpr int rateConstantCount = 5;
inline constexpr std::array<RateConstant, rateConstantCount> allRateConstants = {
    RateConstant::fr, RateConstant::ra, RateConstant::cc, RateConstant::ar, RateConstant::rf};

// Codes added to SweepPlan::selectionCode when a variable becomes swept.
inline constexpr std::int32_t timeCode = 50;
inline constexpr std::int32_t positionCode = 20;
constexpr std::int32_t rateCode(RateConstant r) { return static_cast<std::int32_t>(r) + 1; }

// The first (or fixed) value of a rate constant lives in SimulationParameters.
inline double& rateValue(SimulationParameters& p, RateConstant r) {
    switch (r) {
    case RateConstant::fr: return p.Theta_fr;
    case RateConstant::ra: return p.Theta_ra;
    case RateConstant::cc: return p.Theta_cc;
    case RateConstant::ar: return p.Theta_ar;
    case RateConstant::rf: break;
    }
    return p.Theta_rf;
}
inline double rateValue(const SimulationParameters& p, RateConstant r) {
    return rateValue(const_cast<SimulationParameters&>(p), r);
}

struct RateSweep {
    double increment = 0.0;      // step between values; 0 when fixed
    std::int32_t valueCount = 0; // 10 when swept, 1 when fixed
};

// Which two of the seven variables a run sweeps, and the time stepping of its integration.
struct SweepPlan {
    std::int32_t selectionCode = 0; // sum of the codes of the two swept variables
    std::array<RateSweep, rateConstantCount> rates{};
    std::int32_t timeStepCount = 0; // output steps over the total time
    double outputStep = 0.0;        // in scaled time tau = t vs / (2b)

    RateSweep& sweep(RateConstant r) { return rates[static_cast<int>(r)]; }
    const RateSweep& sweep(RateConstant r) const { return rates[static_cast<int>(r)]; }
};

} // namespace flowchamber
