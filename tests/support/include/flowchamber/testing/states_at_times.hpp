#pragma once

#include <span>
#include <utility>
#include <vector>

#include <flowchamber/kinetics/sweep_observer.hpp>

namespace flowchamber::testing {

// The rolling and adherent cells (scaled states) that a sweep reaches at the given times of flow.
class StatesAtTimes final : public SweepObserver {
public:
    explicit StatesAtTimes(std::vector<double> times)
        : times_(std::move(times)), rolling(times_.size()), adherent(times_.size()) {}
    std::span<const double> observedTimes() const override { return times_; }
    void atTime(std::size_t k, const SweepPointView& view) override {
        rolling[k] = view.rolling;
        adherent[k] = view.adherent;
    }

    std::vector<double> times_;
    std::vector<GridArray> rolling, adherent;
};

} // namespace flowchamber::testing
