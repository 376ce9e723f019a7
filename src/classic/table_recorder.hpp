#pragma once

#include <cstdint>
#include <ostream>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/kinetics/sweep_observer.hpp>
#include <flowchamber/model/sweep_plan.hpp>
#include <flowchamber/report/result_tables.hpp>

namespace flowchamber {

// What the dialogue program makes of a sweep: the records in the three tables, the progress lines
// on the console as the sweep points are done, and "DONE" at the end.
class TableRecorder final : public SweepObserver {
public:
    TableRecorder(const Conditions& params, const SweepPlan& plan, ResultTables& tables,
                  std::ostream& screen);

    bool observesStep(std::int32_t step) const override;
    void afterTimeStep(std::int32_t step, const SweepPointView& point) override;
    void afterSweepPoint(const SweepPointView& point) override;
    void afterSweep() override;

private:
    const Conditions& params_;
    const SweepPlan& plan_;
    ResultTables& tables_;
    std::ostream& screen_;
    std::int32_t pointsDone_ = 0;
};

} // namespace flowchamber
