#include <flowchamber/kinetics/sweep_points.hpp>

#include <algorithm>

namespace flowchamber {

SweepPoints::SweepPoints(const Conditions& params, const SweepPlan& plan) : params_(params), plan_(plan) {
    for (std::size_t level = 0; level < passes_.size(); ++level) {
        const std::int32_t valueCount = plan.sweep(allRateConstants[level]).valueCount;
        passes_[level] = static_cast<std::size_t>(std::max<std::int32_t>(valueCount, 1));
        count_ *= passes_[level];
    }
}

RatePoint SweepPoints::at(std::size_t k) const {
    RatePoint point;
    // The innermost loop turns fastest.
    for (std::size_t level = passes_.size(); level-- > 0;) {
        const RateConstant r = allRateConstants[level];
        const auto index = static_cast<std::int32_t>(k % passes_[level] + 1);
        k /= passes_[level];
        point.index[level] = index;
        point.value[level] = (static_cast<double>(index) - 1.0) * plan_.sweep(r).increment + rateValue(params_.rates, r);
    }
    return point;
}

std::vector<RatePoint> sweepPointsOf(const Conditions& conditions, const SweepPlan& plan) {
    const SweepPoints points(conditions, plan);
    std::vector<RatePoint> all;
    all.reserve(points.count());
    for (std::size_t k = 0; k < points.count(); ++k) all.push_back(points.at(k));
    return all;
}

} // namespace flowchamber
