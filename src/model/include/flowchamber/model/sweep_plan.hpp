#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/grid_points.hpp>

namespace flowchamber {

// The five rate constants in the fixed order of the dialogue, the loops and the results file.
enum class RateConstant { fr = 0, ra = 1, cc = 2, ar = 3, rf = 4 };
inline constexpr int rateConstantCount = 5;
inline constexpr std::array<RateConstant, rateConstantCount> allRateConstants = {
    RateConstant::fr, RateConstant::ra, RateConstant::cc, RateConstant::ar, RateConstant::rf};

// The first (or fixed) value of a rate constant.
inline double& rateValue(RateConstants& rates, RateConstant r) {
    switch (r) {
    case RateConstant::fr: return rates.Theta_fr;
    case RateConstant::ra: return rates.Theta_ra;
    case RateConstant::cc: return rates.Theta_cc;
    case RateConstant::ar: return rates.Theta_ar;
    case RateConstant::rf: break;
    }
    return rates.Theta_rf;
}
inline double rateValue(const RateConstants& rates, RateConstant r) {
    return rateValue(const_cast<RateConstants&>(rates), r);
}

// The seven variables of which a run of the dialogue program sweeps two: the time, the position
// along the chamber, and the five rate constants.
enum class SweepVariable { time, position, fr, ra, cc, ar, rf };

constexpr SweepVariable sweepVariableOf(RateConstant r) {
    return static_cast<SweepVariable>(static_cast<int>(SweepVariable::fr) + static_cast<int>(r));
}

// The two swept variables, in the order the dialogue chose them.
struct SweptPair {
    std::array<SweepVariable, 2> chosen{};
    int count = 0;

    bool operator==(const SweptPair&) const = default;

    void add(SweepVariable v) {
        if (count < 2) chosen[static_cast<std::size_t>(count++)] = v;
    }
    bool has(SweepVariable v) const {
        for (int k = 0; k < count; ++k)
            if (chosen[static_cast<std::size_t>(k)] == v) return true;
        return false;
    }
    bool timeSwept() const { return has(SweepVariable::time); }
    bool positionSwept() const { return has(SweepVariable::position); }
    // The rate constant swept together with t or x, if that is the pair.
    std::optional<RateConstant> rateWithTimeOrPosition() const {
        if (timeSwept() == positionSwept()) return std::nullopt;
        for (int k = 0; k < count; ++k) {
            const SweepVariable v = chosen[static_cast<std::size_t>(k)];
            if (v != SweepVariable::time && v != SweepVariable::position)
                return static_cast<RateConstant>(static_cast<int>(v) - static_cast<int>(SweepVariable::fr));
        }
        return std::nullopt;
    }
};

struct RateSweep {
    double increment = 0.0;      // step between values; 0 when fixed
    std::int32_t valueCount = 0; // 10 when swept, 1 when fixed
};

// Which variables a run sweeps, and the time stepping of its integration.
struct SweepPlan {
    SweptPair swept;
    std::array<RateSweep, rateConstantCount> rates{};
    std::int32_t timeStepCount = 0; // output steps over the total time
    double outputStep = 0.0;        // in scaled time tau = t vs / (2b)
    // Exchanges between the populations per time step. The dialogue program exchanges once; more,
    // shorter exchanges converge toward a continuous exchange.
    std::int32_t couplingSteps = 1;
    // Points of the grid along the chamber (isModelGrid). The dialogue program's 11; finer grids
    // bring the answer closer to that of the continuous equations.
    std::int32_t gridPoints = 11;
    // How the landing cells enter the equations on that grid; the dialogue's, per segment.
    LandingForm landing = LandingForm::perSegment;

    RateSweep& sweep(RateConstant r) { return rates[static_cast<std::size_t>(r)]; }
    const RateSweep& sweep(RateConstant r) const { return rates[static_cast<std::size_t>(r)]; }
};

} // namespace flowchamber
