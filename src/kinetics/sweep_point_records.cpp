#include "sweep_point_records.hpp"

namespace flowchamber {

KeptRecords::KeptRecords(const SweepObserver& observer, const std::atomic<bool>& abandon)
    : observer_(observer), abandon_(abandon) {}

void KeptRecords::start(std::size_t point, const RatePoint& rates) {
    point_ = point;
    rates_ = rates;
    heard_.clear();
    ended_ = false;
    failure_ = nullptr;
}

void KeptRecords::afterTimeStep(std::int32_t step, const SweepPointView& point) {
    heard_.push_back(Heard{false, static_cast<std::size_t>(step), States{point.rolling, point.adherent, point.transmigrated}});
}

void KeptRecords::atTime(std::size_t time, const SweepPointView& point) {
    heard_.push_back(Heard{true, time, States{point.rolling, point.adherent, point.transmigrated}});
}

void KeptRecords::afterSweepPoint(const SweepPointView& point) {
    end_ = States{point.rolling, point.adherent, point.transmigrated};
    ended_ = true;
}

bool KeptRecords::abandoned() const { return abandon_.load(std::memory_order_relaxed); }

void KeptRecords::fail(std::exception_ptr failure) { failure_ = std::move(failure); }

SweepPointView KeptRecords::viewOf(const States& states) const {
    return SweepPointView{states.rolling, states.adherent, states.transmigrated, rates_.index, rates_.value, point_};
}

void KeptRecords::replay(SweepObserver& to) const {
    for (const Heard& h : heard_) {
        if (h.atTime) {
            to.atTime(h.stepOrTime, viewOf(h.states));
        } else {
            to.afterTimeStep(static_cast<std::int32_t>(h.stepOrTime), viewOf(h.states));
        }
    }
    if (failure_) std::rethrow_exception(failure_);
    if (ended_) to.afterSweepPoint(viewOf(end_));
}

} // namespace flowchamber
