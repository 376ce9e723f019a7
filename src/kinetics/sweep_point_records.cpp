#include "kinetics/sweep_point_records.hpp"

#include "kinetics/result_recording.hpp"

namespace flowchamber {

namespace {
// recordTimeStep records at most ten times per sweep point.
constexpr std::size_t recordedTimesPerPoint = 10;
} // namespace

DirectRecorder::DirectRecorder(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables,
                               std::ostream& screen)
    : params_(params), plan_(plan), tables_(tables), screen_(screen) {}

void DirectRecorder::afterTimeStep(std::int32_t step, const SweepPointView& point) {
    recordTimeStep(step, point, params_, plan_, tables_, screen_);
}

void DirectRecorder::afterSweepPoint(const SweepPointView& point) {
    recordSweepPoint(point, params_, plan_, tables_);
    reportProgress(pointsDone_, plan_, screen_);
}

KeptRecords::KeptRecords(const SweepPlan& plan, const std::atomic<bool>& abandon) : plan_(plan), abandon_(abandon) {
    recordedTimes_.reserve(recordedTimesPerPoint);
}

void KeptRecords::start(const RatePoint& rates) {
    rates_ = rates;
    timeStepsDone_ = 0;
    recordedTimes_.clear();
    failure_ = nullptr;
}

void KeptRecords::afterTimeStep(std::int32_t step, const SweepPointView& point) {
    timeStepsDone_ = step;
    if (recordsTimeStep(step, plan_))
        recordedTimes_.push_back(States{point.rolling, point.adherent, point.transmigrated});
}

void KeptRecords::afterSweepPoint(const SweepPointView& point) {
    end_ = States{point.rolling, point.adherent, point.transmigrated};
}

bool KeptRecords::abandoned() const { return abandon_.load(std::memory_order_relaxed); }

void KeptRecords::fail(std::exception_ptr failure) { failure_ = std::move(failure); }

SweepPointView KeptRecords::viewOf(const States& states) const {
    return SweepPointView{states.rolling, states.adherent, states.transmigrated, rates_.index, rates_.value};
}

void KeptRecords::replay(SweepPointRecorder& to) const {
    // At the other steps recordTimeStep reads nothing of the sweep point.
    const States unread{};
    std::size_t next = 0;
    for (std::int32_t step = 1; step <= timeStepsDone_; ++step) {
        const bool recorded = recordsTimeStep(step, plan_);
        to.afterTimeStep(step, viewOf(recorded ? recordedTimes_[next++] : unread));
    }
    if (failure_) std::rethrow_exception(failure_);
    to.afterSweepPoint(viewOf(end_));
}

} // namespace flowchamber
