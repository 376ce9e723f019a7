#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber {

// Loop indices (1 ... valueCount) and current values of the five rate constants at one sweep point.
struct RatePoint {
    std::array<std::int32_t, rateConstantCount> index{};
    std::array<double, rateConstantCount> value{};

    double operator[](RateConstant r) const { return value[static_cast<std::size_t>(r)]; }
};

// The sweep points of a run in the order of the five nested loops, Theta_fr outermost and Theta_rf
// innermost. Every loop makes at least one pass, so a rate constant with a count below 1 still
// takes its first value.
class SweepPoints {
public:
    SweepPoints(const Conditions& params, const SweepPlan& plan);

    std::size_t count() const { return count_; }
    // The k-th sweep point in loop order, k = 0 ... count() - 1.
    RatePoint at(std::size_t k) const;

private:
    const Conditions& params_;
    const SweepPlan& plan_;
    std::array<std::size_t, rateConstantCount> passes_{};
    std::size_t count_ = 1;
};

// All of them, for runSweep.
std::vector<RatePoint> sweepPointsOf(const Conditions& conditions, const SweepPlan& plan);

} // namespace flowchamber
