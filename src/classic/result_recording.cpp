#include "result_recording.hpp"

#include <flowchamber/model/densities.hpp>
#include <flowchamber/textio/console.hpp>
#include <flowchamber/textio/number_fields.hpp>

namespace flowchamber {

namespace {
// The positions along the chamber are tenths of its length, taken in single precision.
const double positionSpacing = static_cast<double>(0.1f);
constexpr std::int32_t recordedTimeCount = 10;
constexpr std::int32_t positionCount = 10;

constexpr std::string_view timeLabel = "time(s)";
constexpr std::string_view positionLabel = "x*";
constexpr std::string_view progressText = "% completed......";

std::string_view rateLabel(RateConstant r) {
    switch (r) {
    case RateConstant::fr: return "theta_fr(/m)";
    case RateConstant::ra: return "theta_ra(/m)";
    case RateConstant::cc: return "theta_cc";
    case RateConstant::ar: return "theta_ar(/s)";
    case RateConstant::rf: break;
    }
    return "theta_rf(/m)";
}

bool timeSwept(const SweepPlan& plan) { return plan.swept.timeSwept(); }
bool timeAndPositionSwept(const SweepPlan& plan) { return plan.swept.timeSwept() && plan.swept.positionSwept(); }
bool positionSwept(const SweepPlan& plan) { return plan.swept.positionSwept() && !plan.swept.timeSwept(); }
// One of t and x with a rate constant.
bool sweptWithOneRateConstant(const SweepPlan& plan) { return plan.swept.rateWithTimeOrPosition().has_value(); }

// The rate constant swept together with t or x.
RateConstant rateOfSelection(const SweepPlan& plan) { return plan.swept.rateWithTimeOrPosition().value(); }

bool isSwept(const SweepPlan& plan, RateConstant r) { return plan.sweep(r).valueCount > 1; }

double positionValue(std::int32_t k) { return static_cast<double>(k) * positionSpacing; }

void writeProgress(std::ostream& screen, std::int32_t percent) {
    writeConsoleMessage(screen, {percent, progressText});
}

// One record at grid point g, into row `row` and the column of the p2 index.
void recordAt(ResultTables& tables, const Conditions& params, std::string_view label,
              std::int32_t column, double columnValue, std::int32_t row, const SweepPointView& point,
              int g) {
    recordResult(tables, params, label, column, columnValue, row, column, point.rolling(g),
                 point.adherent(g), point.transmigrated(g));
}

void recordRateAt(ResultTables& tables, const Conditions& params, RateConstant r,
                  std::int32_t row, const SweepPointView& point, int g) {
    recordAt(tables, params, rateLabel(r), point.index(r), point.value(r), row, point, g);
}

// For the pair t, x: the whole row of recorded time j, along the ten positions.
void recordPositionsAtTime(ResultTables& tables, const Conditions& params,
                           std::int32_t j, const SweepPointView& point) {
    for (std::int32_t k = 1; k <= positionCount; ++k) {
        recordAt(tables, params, positionLabel, k, positionValue(k), j, point, k + 1);
    }
}

// x with a rate constant: the column of the rate constant's index, along the ten positions.
void recordPositionsAfterRun(ResultTables& tables, const Conditions& params,
                             const SweepPlan& plan, const SweepPointView& point) {
    RateConstant r = rateOfSelection(plan);
    tables.rowLabel = textField(positionLabel, labelLength);
    for (std::int32_t k = 1; k <= positionCount; ++k) {
        tables.rowValues(k) = positionValue(k);
        recordRateAt(tables, params, r, k, point, k + 1);
    }
}

// Two rate constants: p1 is the first swept of Theta_fr, Theta_ra, Theta_cc, else Theta_ar,
// whose partner can only be Theta_rf.
RateConstant rowRateConstant(const SweepPlan& plan) {
    for (RateConstant r : {RateConstant::fr, RateConstant::ra, RateConstant::cc}) {
        if (isSwept(plan, r)) return r;
    }
    return RateConstant::ar;
}

void recordRatePairAfterRun(ResultTables& tables, const Conditions& params,
                            const SweepPlan& plan, const SweepPointView& point) {
    RateConstant p1 = rowRateConstant(plan);
    std::int32_t row = point.index(p1);
    tables.rowValues(row) = point.value(p1);
    tables.rowLabel = textField(rateLabel(p1), labelLength);
    if (p1 == RateConstant::ar) {
        recordRateAt(tables, params, RateConstant::rf, row, point, centreGridPoint);
        return;
    }
    for (int i = static_cast<int>(p1) + 1; i < rateConstantCount; ++i) {
        RateConstant p2 = allRateConstants[static_cast<std::size_t>(i)];
        if (isSwept(plan, p2)) recordRateAt(tables, params, p2, row, point, centreGridPoint);
    }
}
} // namespace

void recordResult(ResultTables& tables, const Conditions& params, std::string_view label,
                  std::int32_t columnIndex, double columnValue, std::int32_t rowIndex,
                  std::int32_t cellColumn, double rollingValue, double adherentValue,
                  double transmigratedValue) {
    tables.columnLabel = textField(label, labelLength);
    tables.columnValues(columnIndex) = columnValue;
    tables.rolling(rowIndex, cellColumn) = rollingCellsPerCm2(params, rollingValue);
    tables.adherent(rowIndex, cellColumn) = adherentCellsPerCm2(params, adherentValue);
    tables.transmigrated(rowIndex, cellColumn) = transmigratedCellsPerCm2(params, transmigratedValue);
}

bool recordsTimeStep(std::int32_t step, const SweepPlan& plan) {
    const std::int32_t recordInterval = plan.timeStepCount / recordedTimeCount;
    // Fewer than ten steps leave no interval to record at; the run is refused before it gets here.
    if (recordInterval == 0) return false;
    return step % recordInterval == 0 && step / recordInterval <= recordedTimeCount;
}

void recordTimeStep(std::int32_t step, const SweepPointView& point, const Conditions& params,
                    const SweepPlan& plan, ResultTables& tables, std::ostream& screen) {
    tables.rowLabel = textField(timeLabel, labelLength);
    if (!recordsTimeStep(step, plan)) return;
    const std::int32_t j = step / (plan.timeStepCount / recordedTimeCount);
    // The time in seconds at the end of the step: one scaled step lasts 2b / vs seconds times dt.
    const double twiceSteps = static_cast<double>(2 * step);
    tables.rowValues(j) = ((twiceSteps * params.chamber.halfHeight) / params.derived.settlingVelocity) * plan.outputStep;
    if (timeAndPositionSwept(plan)) writeProgress(screen, j * 10);
    if (plan.swept.positionSwept()) {
        recordPositionsAtTime(tables, params, j, point);
    } else {
        recordRateAt(tables, params, rateOfSelection(plan), j, point, centreGridPoint);
    }
}

void recordSweepPoint(const SweepPointView& point, const Conditions& params,
                      const SweepPlan& plan, ResultTables& tables) {
    if (timeSwept(plan)) return;
    if (positionSwept(plan)) {
        recordPositionsAfterRun(tables, params, plan, point);
    } else {
        recordRatePairAfterRun(tables, params, plan, point);
    }
}

void reportProgress(std::int32_t& pointsDone, const SweepPlan& plan, std::ostream& screen) {
    ++pointsDone;
    if (sweptWithOneRateConstant(plan)) {
        writeProgress(screen, pointsDone * 10);
    } else if (pointsDone % 10 == 0) {
        writeProgress(screen, pointsDone);
    }
}

} // namespace flowchamber
