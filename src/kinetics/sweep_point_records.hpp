#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <ostream>
#include <vector>

#include "dialogue/simulation_parameters.hpp"
#include "dialogue/sweep_plan.hpp"
#include "kinetics/result_tables.hpp"
#include "kinetics/sweep_point.hpp"
#include "kinetics/sweep_points.hpp"

namespace flowchamber {

// Where the records of a sweep point go: the driver reports every time step when t is swept, and
// the end of every sweep point.
class SweepPointRecorder {
public:
    virtual ~SweepPointRecorder() = default;
    virtual void afterTimeStep(std::int32_t step, const SweepPointView& point) = 0;
    virtual void afterSweepPoint(const SweepPointView& point) = 0;
    // True when nobody will look at the rest of this sweep point any more.
    virtual bool abandoned() const { return false; }
};

// Straight into the tables, with the progress lines on the console: the recorder of a run on one
// thread, and the one that kept records are played into.
class DirectRecorder final : public SweepPointRecorder {
public:
    DirectRecorder(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables,
                   std::ostream& screen);
    void afterTimeStep(std::int32_t step, const SweepPointView& point) override;
    void afterSweepPoint(const SweepPointView& point) override;

private:
    const SimulationParameters& params_;
    const SweepPlan& plan_;
    ResultTables& tables_;
    std::ostream& screen_;
    std::int32_t pointsDone_ = 0;
};

// The records of one sweep point computed on another thread, kept until the sweep points before it
// are recorded: the states at the recorded times and at the end, or how far the sweep point got
// before it failed. Its storage is sized once, so refilling it for the next sweep point allocates
// nothing.
class KeptRecords final : public SweepPointRecorder {
public:
    KeptRecords(const SweepPlan& plan, const std::atomic<bool>& abandon);

    void start(const RatePoint& rates);
    void afterTimeStep(std::int32_t step, const SweepPointView& point) override;
    void afterSweepPoint(const SweepPointView& point) override;
    bool abandoned() const override;
    void fail(std::exception_ptr failure);

    // Makes the same calls into `to` as the sweep point made here, in the same order; a failed
    // sweep point then throws its failure again.
    void replay(SweepPointRecorder& to) const;

private:
    struct States {
        GridArray rolling, adherent, transmigrated;
    };
    SweepPointView viewOf(const States& states) const;

    const SweepPlan& plan_;
    const std::atomic<bool>& abandon_;
    RatePoint rates_;
    std::int32_t timeStepsDone_ = 0;
    std::vector<States> recordedTimes_; // at the steps for which recordsTimeStep holds
    States end_;
    std::exception_ptr failure_;
};

} // namespace flowchamber
