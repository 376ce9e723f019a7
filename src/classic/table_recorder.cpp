/*
 * Turns the callbacks of a sweep into table records and console text, handing the work to helper
 * functions together with the stored references.
 */
#include "table_recorder.hpp"

#include <string_view>

#include "result_recording.hpp"
#include <flowchamber/textio/console.hpp>

namespace flowchamber {

// Only references are kept, so all four arguments must outlive the recorder.
TableRecorder::TableRecorder(const Conditions& params, const SweepPlan& plan, ResultTables& tables,
                             std::ostream& screen)
    : params_(params), plan_(plan), tables_(tables), screen_(screen) {}

bool TableRecorder::observesStep(std::int32_t step) const {
    // Without a time sweep this is false for every step, and recordsTimeStep is not called.
    return plan_.swept.timeSwept() && recordsTimeStep(step, plan_);
}

void TableRecorder::afterTimeStep(std::int32_t step, const SweepPointView& point) {
    recordTimeStep(step, point, params_, plan_, tables_, screen_);
}

void TableRecorder::afterSweepPoint(const SweepPointView& point) {
    recordSweepPoint(point, params_, plan_, tables_);
    reportProgress(pointsDone_, plan_, screen_);
}

void TableRecorder::afterSweep() { writeConsoleMessage(screen_, {std::string_view("DONE")}); }

} // namespace flowchamber
