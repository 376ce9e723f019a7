// The recording of sweep results: which state, at which grid point and time, lands in which
// cell of the three tables, with which axis values and labels, and when progress is shown.
#include <gtest/gtest.h>

#include <flowchamber/testing/example_chamber.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "classic/result_recording.hpp"

namespace flowchamber {
namespace {

// The order is part of the code: pairName picks its names by it, and planFor casts the values to
// SweepVariable, so the numbering of both enums must agree.
enum class Variable { t, x, fr, ra, cc, ar, rf };

// t and x are no rate constants and give nullopt. planFor tests for that; axisValue and
// expectedState deal with t and x first and then dereference without a test.
std::optional<RateConstant> asRate(Variable v) {
    switch (v) {
    case Variable::fr: return RateConstant::fr;
    case Variable::ra: return RateConstant::ra;
    case Variable::cc: return RateConstant::cc;
    case Variable::ar: return RateConstant::ar;
    case Variable::rf: return RateConstant::rf;
    default: return std::nullopt;
    }
}

// Fills the label up to 15 characters: "x*" gets 13 blanks. A longer label must not come in,
// because the unsigned difference would wrap round to a huge count.
std::string padded(const std::string& label) { return label + std::string(15 - label.size(), ' '); }

// A chamber of human-neutrophil size; only the scale factors of the tables matter here.
Conditions exampleParams() {
    Conditions p;
    p.chamber.halfHeight = 1.27e-4;
    p.derived.settlingVelocity = 3.4e-6;
    p.chamber.cellRadius = 4.25e-6;
    p.flow.inletConcentration = 1.0e12;
    return p;
}

// Single-precision constants widened to double: 0.1f becomes about 0.1000000015. The tests compare
// with EXPECT_EQ, so a plain 0.02 or 0.1 here would make the expected axis values miss.
const double singleDt = static_cast<double>(0.02f);
const double singleTenth = static_cast<double>(0.1f);

// The k-th value of a rate constant in the made-up sweep: distinct for every constant and index.
double rateAt(RateConstant r, std::int32_t k) {
    double first = 100.0 * (static_cast<int>(r) + 1);
    // The constant numbered 0 runs from 100 in steps of 0.5 to 104.5 at k = 10, the one numbered 1
    // from 200 in steps of 1.5 to 213.5, so the ranges do not overlap.
    double increment = 0.5 + static_cast<int>(r);
    return first + (k - 1) * increment;
}

// Made-up scaled states that tell which sweep point, grid point and time step they belong to.
double stateAt(const std::array<std::int32_t, rateConstantCount>& index, int g, std::int32_t step) {
    double point = 0.0;
    // Packs the five indices as digits in base 11, since they run up to 10, and then appends two
    // decimal places each for grid point and step. With all indices 1 the point is 1 + 11 + 121 +
    // 1331 + 14641 = 16105; grid point 3 and step 20 then give 161050320. Both g and step must
    // stay below 100, or two states could coincide.
    for (int r = rateConstantCount - 1; r >= 0; --r) point = point * 11.0 + index[static_cast<std::size_t>(r)];
    return (point * 100.0 + g) * 100.0 + step;
}
// The packed state is a whole number, so the offsets 0, 0.25 and 0.5 are exact in double and
// reveal a table that was filled from the wrong array.
double rollingState(double s) { return s; }
double adherentState(double s) { return s + 0.25; }
double transmigratedState(double s) { return s + 0.5; }

// Where a progress line appeared: inside time step `step` of sweep point `point`, or after the
// sweep point (step 0).
struct ProgressLine {
    std::string text;
    int point;
    std::int32_t step;
    // Lets the test compare whole vectors of lines with EXPECT_EQ.
    bool operator==(const ProgressLine&) const = default;
};

// The number is right-aligned in 12 characters: ten blanks before 10, nine before 100.
std::string progressText(int percent) {
    std::string number = std::to_string(percent);
    return std::string(12 - number.size(), ' ') + number + "% completed......";
}

// Plays the part of the sweep driver: the five nested loops, the time steps and the three calls
// into the recording, with states that change at every step.
class FakeSweep {
public:
    FakeSweep(const SweepPlan& plan, const Conditions& params) : plan_(plan), params_(params) {}

    // Use a new object for each run: lines_ and pointNumber_ are not reset, so a second run would
    // return the first run's lines again and number its points on from there.
    std::vector<ProgressLine> run(ResultTables& tables) {
        std::int32_t pointsDone = 0;
        std::array<std::int32_t, rateConstantCount> index{};
        runLoops(0, index, tables, pointsDone);
        return lines_;
    }

private:
    // Each depth of the recursion is one loop, and the last rate constant changes fastest. A
    // constant with a valueCount of 1 adds no further points; one with 0 would leave the sweep
    // without any.
    void runLoops(int depth, std::array<std::int32_t, rateConstantCount>& index, ResultTables& tables,
                  std::int32_t& pointsDone) {
        if (depth == rateConstantCount) {
            runPoint(index, tables, pointsDone);
            return;
        }
        for (std::int32_t k = 1; k <= plan_.rates[static_cast<std::size_t>(depth)].valueCount; ++k) {
            index[static_cast<std::size_t>(depth)] = k;
            runLoops(depth + 1, index, tables, pointsDone);
        }
    }

    void runPoint(const std::array<std::int32_t, rateConstantCount>& index, ResultTables& tables,
                  std::int32_t& pointsDone) {
        ++pointNumber_;
        GridArray rolling, adherent, transmigrated;
        // The view is built before the arrays are filled and is the only thing handed to the
        // recording, so it has to refer to the arrays, not hold copies. Refilling them below
        // changes what the view shows at the next step.
        SweepPointView view{rolling, adherent, transmigrated, index, {}, 0};
        for (RateConstant r : allRateConstants) view.rateValue[static_cast<std::size_t>(r)] = rateAt(r, index[static_cast<std::size_t>(r)]);
        for (std::int32_t step = 1; step <= plan_.timeStepCount; ++step) {
            for (int g = 1; g <= gridPointCount; ++g) {
                double s = stateAt(index, g, step);
                rolling(g) = rollingState(s);
                adherent(g) = adherentState(s);
                transmigrated(g) = transmigratedState(s);
            }
            // Single steps matter only when t is swept. Collecting right after each call ties a
            // progress line to the step that produced it.
            if (plan_.swept.timeSwept()) {
                recordTimeStep(step, view, params_, plan_, tables, screen_);
                collectLines(step);
            }
        }
        // Comes after the time loop, when the arrays hold the state of the last step. That is the
        // state expectedState assumes for pairs without t.
        recordSweepPoint(view, params_, plan_, tables);
        reportProgress(pointsDone, plan_, screen_);
        collectLines(0);
    }

    void collectLines(std::int32_t step) {
        std::string line;
        while (std::getline(screen_, line)) lines_.push_back({line, pointNumber_, step});
        // The loop above ends with the stream in a failed state, in which it would take no more
        // output; without clearing it, the later progress lines would be lost.
        screen_.clear();
    }

    // Held by reference, as are the parameters: both objects must outlive the sweep, so a
    // temporary plan must not be kept this way.
    const SweepPlan& plan_;
    const Conditions& params_;
    std::stringstream screen_;
    std::vector<ProgressLine> lines_;
    int pointNumber_ = 0;
};

struct PairCase {
    Variable p1;
    Variable p2;
    std::string rowLabel;
    std::string columnLabel;
};

std::string pairName(const PairCase& c) {
    const char* names[] = {"t", "x", "fr", "ra", "cc", "ar", "rf"};
    return std::string(names[static_cast<int>(c.p1)]) + "_" + names[static_cast<int>(c.p2)];
}
// Goes into the names of the generated tests, where GoogleTest accepts letters, digits and
// underscores; hence "t_fr" and not the labels with their brackets.
std::string caseName(const ::testing::TestParamInfo<PairCase>& info) { return pairName(info.param); }
void PrintTo(const PairCase& c, std::ostream* os) { *os << pairName(c); }

// Time steps of the made-up runs: ten recorded times every second step, five more after them.
constexpr std::int32_t stepsPerRun = 25;
// Tied to stepsPerRun: the tenth record falls on step 20 of 25. expectedState and expectedProgress
// both take the k-th record to be step 2k, so neither number can change alone.
constexpr std::int32_t recordInterval = 2;

SweepPlan planFor(const PairCase& c) {
    SweepPlan plan;
    for (Variable v : {c.p1, c.p2}) plan.swept.add(static_cast<SweepVariable>(v));
    plan.timeStepCount = stepsPerRun;
    plan.outputStep = singleDt;
    // One value each comes first, so that the loops of constants outside the pair run once. The
    // swept ones then get 10: fr with ra makes 10 * 10 = 100 sweep points, t with fr makes 10, and
    // t with x just 1.
    for (RateConstant r : allRateConstants) plan.sweep(r).valueCount = 1;
    for (Variable v : {c.p1, c.p2}) {
        // FakeSweep reads only the count of 10 from here; the values it passes on come from
        // rateAt.
        if (auto r = asRate(v)) plan.sweep(*r) = {1.0, 10};
    }
    return plan;
}

// The value of the variable at its k-th table position.
double axisValue(Variable v, std::int32_t k, const Conditions& p) {
    // The k-th record is step 2k, and 4 * k is twice that step number. For k = 1 and the example
    // chamber this gives 4 * 1.27e-4 / 3.4e-6 * 0.02, about 2.99 s. The brackets fix the order of
    // rounding, which the exact comparison depends on.
    if (v == Variable::t) return ((static_cast<double>(4 * k) * p.chamber.halfHeight) / p.derived.settlingVelocity) * singleDt;
    if (v == Variable::x) return static_cast<double>(k) * singleTenth;
    return rateAt(*asRate(v), k);
}

// The scaled state that belongs in cell (row, column).
double expectedState(const PairCase& c, std::int32_t row, std::int32_t column) {
    // The starting values hold for whatever is not in the pair: first rate value, centre grid
    // point, last time step. place then overrides two of them. For t with fr, row 3 and column 5
    // give step 6 and index 5 for fr, with the grid point still at the centre.
    std::array<std::int32_t, rateConstantCount> index{1, 1, 1, 1, 1};
    int g = centreGridPoint;
    std::int32_t step = stepsPerRun;
    auto place = [&](Variable v, std::int32_t k) {
        if (v == Variable::t) step = k * recordInterval;
        else if (v == Variable::x) g = k + 1;
        else index[static_cast<std::size_t>(*asRate(v))] = k;
    };
    place(c.p1, row);
    place(c.p2, column);
    return stateAt(index, g, step);
}

// Ten progress lines, 10 to 100, at the moments the kind of pair calls for.
std::vector<ProgressLine> expectedProgress(const PairCase& c) {
    std::vector<ProgressLine> lines;
    // The number of sweep points decides when a line is due. t with x has one point, so the lines
    // come at steps 2, 4 and so on to 20. With one rate constant each of the 10 points brings a
    // line, and with two every tenth of the 100 points does.
    bool tAndX = c.p1 == Variable::t && c.p2 == Variable::x;
    bool oneRate = (c.p1 == Variable::t || c.p1 == Variable::x) && !tAndX;
    for (int n = 1; n <= 10; ++n) {
        if (tAndX) lines.push_back({progressText(10 * n), 1, n * recordInterval});
        else if (oneRate) lines.push_back({progressText(10 * n), n, 0});
        else lines.push_back({progressText(10 * n), 10 * n, 0});
    }
    return lines;
}

class RecordingMap : public ::testing::TestWithParam<PairCase> {};

// Plays a full sweep for one pair and then works out each axis value and cell independently from
// its row and column. As every state is unique, a wrong index, grid point, step or array shows up
// as a wrong number.
TEST_P(RecordingMap, FillsEveryCellAxisValueAndLabelFromTheRightStateAndShowsProgress) {
    const PairCase& c = GetParam();
    const Conditions params = exampleParams();
    const SweepPlan plan = planFor(c);
    ResultTables tables;
    // NaN is equal to nothing, not even to itself, so an entry that the recording leaves out is
    // sure to fail the comparisons below.
    const double unset = std::numeric_limits<double>::quiet_NaN();
    tables.rowValues.values.fill(unset);
    tables.columnValues.values.fill(unset);
    for (DensityTable* table : {&tables.rolling, &tables.adherent, &tables.transmigrated}) table->cells.fill(unset);

    std::vector<ProgressLine> progress = FakeSweep(plan, params).run(tables);

    EXPECT_EQ(tables.rowLabel, padded(c.rowLabel));
    EXPECT_EQ(tables.columnLabel, padded(c.columnLabel));
    const double cb = params.flow.inletConcentration;
    for (std::int32_t k = 1; k <= 10; ++k) {
        EXPECT_EQ(tables.rowValues(k), axisValue(c.p1, k, params)) << "row value " << k;
        EXPECT_EQ(tables.columnValues(k), axisValue(c.p2, k, params)) << "column value " << k;
    }
    for (std::int32_t row = 1; row <= 10; ++row) {
        for (std::int32_t column = 1; column <= 10; ++column) {
            double s = expectedState(c, row, column);
            SCOPED_TRACE("cell (" + std::to_string(row) + ", " + std::to_string(column) + ")");
            // Rolling cells are scaled with the cell radius, the other two tables with the
            // settling velocity. The products are bracketed because EXPECT_EQ allows no rounding
            // difference.
            EXPECT_EQ(tables.rolling(row, column), ((cb * rollingState(s)) * params.chamber.cellRadius) * 0.0001);
            EXPECT_EQ(tables.adherent(row, column), ((cb * adherentState(s)) * params.derived.settlingVelocity) * 0.0001);
            EXPECT_EQ(tables.transmigrated(row, column),
                      ((cb * transmigratedState(s)) * params.derived.settlingVelocity) * 0.0001);
        }
    }
    // Compares the moment along with the text, so a correct line shown at the wrong step or point
    // fails too.
    EXPECT_EQ(progress, expectedProgress(c));
}

using V = Variable;
// The 21 pairs that seven variables can form, with the variable that comes first in the enum
// always in the rows.
INSTANTIATE_TEST_SUITE_P(
    AllPairs, RecordingMap,
    ::testing::Values(
        PairCase{V::t, V::x, "time(s)", "x*"},
        PairCase{V::t, V::fr, "time(s)", "theta_fr(/m)"},
        PairCase{V::t, V::ra, "time(s)", "theta_ra(/m)"},
        PairCase{V::t, V::cc, "time(s)", "theta_cc"},
        PairCase{V::t, V::ar, "time(s)", "theta_ar(/s)"},
        PairCase{V::t, V::rf, "time(s)", "theta_rf(/m)"},
        PairCase{V::x, V::fr, "x*", "theta_fr(/m)"},
        PairCase{V::x, V::ra, "x*", "theta_ra(/m)"},
        PairCase{V::x, V::cc, "x*", "theta_cc"},
        PairCase{V::x, V::ar, "x*", "theta_ar(/s)"},
        PairCase{V::x, V::rf, "x*", "theta_rf(/m)"},
        PairCase{V::fr, V::ra, "theta_fr(/m)", "theta_ra(/m)"},
        PairCase{V::fr, V::cc, "theta_fr(/m)", "theta_cc"},
        PairCase{V::fr, V::ar, "theta_fr(/m)", "theta_ar(/s)"},
        PairCase{V::fr, V::rf, "theta_fr(/m)", "theta_rf(/m)"},
        PairCase{V::ra, V::cc, "theta_ra(/m)", "theta_cc"},
        PairCase{V::ra, V::ar, "theta_ra(/m)", "theta_ar(/s)"},
        PairCase{V::ra, V::rf, "theta_ra(/m)", "theta_rf(/m)"},
        PairCase{V::cc, V::ar, "theta_cc", "theta_ar(/s)"},
        PairCase{V::cc, V::rf, "theta_cc", "theta_rf(/m)"},
        PairCase{V::ar, V::rf, "theta_ar(/s)", "theta_rf(/m)"}),
    caseName);

// --- Edge cases of the time and position axes -------------------------------------------------

struct StepFixture {
    GridArray rolling, adherent, transmigrated;
    // Has to stand after the arrays, since members are initialised in the order of declaration and
    // the view refers to them. A copy of the struct would have a view that still shows the arrays
    // of the original.
    SweepPointView view{rolling, adherent, transmigrated, {1, 1, 1, 1, 1}, {1.0, 2.0, 3.0, 4.0, 5.0}};

    void setAll(double value) {
        rolling.fill(value);
        adherent.fill(value);
        transmigrated.fill(value);
    }
};

// Sweeps t against ar with a free number of steps. The tests below call the recording directly,
// with the index of every constant at 1, so no loop runs over the ten values of ar.
SweepPlan timeWithRatePlan(std::int32_t steps) {
    SweepPlan plan;
    plan.swept = testing::sweptPairOf("t,Theta_ar");
    plan.timeStepCount = steps;
    plan.outputStep = singleDt;
    for (RateConstant r : allRateConstants) plan.sweep(r).valueCount = 1;
    plan.sweep(RateConstant::ar).valueCount = 10;
    return plan;
}

TEST(TimeRecords, TwentyFiveStepsRecordEverySecondStepAndLeaveTheLastFiveOut) {
    const Conditions params = exampleParams();
    const SweepPlan plan = timeWithRatePlan(25);
    StepFixture point;
    ResultTables tables;
    std::ostringstream screen;
    for (std::int32_t step = 1; step <= 20; ++step) {
        // The state is the step number itself, so a cell tells which step it came from: row 3 must
        // be made from 6, not 5.
        point.setAll(step);
        recordTimeStep(step, point.view, params, plan, tables, screen);
    }
    // Kept for comparison: were one of the steps 21 to 25 recorded, its -1 would change a cell, or
    // its time an axis value.
    ResultTables afterTwenty = tables;
    for (std::int32_t step = 21; step <= 25; ++step) {
        point.setAll(-1.0);
        recordTimeStep(step, point.view, params, plan, tables, screen);
    }

    for (std::int32_t j = 1; j <= 10; ++j) {
        const double expectedTime = ((static_cast<double>(4 * j) * params.chamber.halfHeight) / params.derived.settlingVelocity) * singleDt;
        EXPECT_EQ(tables.rowValues(j), expectedTime) << j;
        // The state of step 2j, not of the odd step before it.
        EXPECT_EQ(tables.rolling(j, 1), ((params.flow.inletConcentration * (2.0 * j)) * params.chamber.cellRadius) * 0.0001) << j;
    }
    EXPECT_EQ(tables.rowValues.values, afterTwenty.rowValues.values);
    EXPECT_EQ(tables.rolling.cells, afterTwenty.rolling.cells);
    EXPECT_EQ(tables.adherent.cells, afterTwenty.adherent.cells);
    EXPECT_EQ(screen.str(), "") << "t with a rate constant shows progress only after sweep points";
}

TEST(TimeRecords, FewerThanTenStepsRecordNothing) {
    const Conditions params = exampleParams();
    const SweepPlan plan = timeWithRatePlan(9);
    StepFixture point;
    point.setAll(7.0);
    ResultTables tables;
    std::ostringstream screen;
    for (std::int32_t step = 1; step <= 9; ++step) recordTimeStep(step, point.view, params, plan, tables, screen);
    // Freshly built tables serve as the measure: nine steps are too few for ten records, so
    // values, cells and label must all be as they were at the start.
    const ResultTables empty;
    EXPECT_EQ(tables.rowValues.values, empty.rowValues.values);
    EXPECT_EQ(tables.columnValues.values, empty.columnValues.values);
    EXPECT_EQ(tables.rolling.cells, empty.rolling.cells);
    EXPECT_EQ(tables.columnLabel, empty.columnLabel);
}

TEST(PositionRecords, TenthsOfTheChamberAreTakenInSinglePrecision) {
    const Conditions params = exampleParams();
    StepFixture point;
    point.setAll(1.0);
    std::ostringstream screen;

    // x takes two ways into the tables: as the row variable through recordSweepPoint, and as the
    // column variable beside t through recordTimeStep. Both must give the same tenths.
    SweepPlan xWithRate = timeWithRatePlan(25);
    xWithRate.swept = testing::sweptPairOf("x,Theta_ar");
    ResultTables asRows;
    recordSweepPoint(point.view, params, xWithRate, asRows);

    SweepPlan tWithX = timeWithRatePlan(25);
    tWithX.swept = testing::sweptPairOf("t,x");
    tWithX.sweep(RateConstant::ar).valueCount = 1;
    ResultTables asColumns;
    // Step 2 is the first one recorded in a run of 25 steps; step 1 would leave the columns unset.
    recordTimeStep(2, point.view, params, tWithX, asColumns, screen);

    struct Tenth { std::int32_t k; double value; };
    // The values show that 0.1f is widened before it is multiplied: 3 times 0.1f in double is
    // 0.30000000447, while 0.3f would be 0.30000001192.
    for (Tenth tenth : {Tenth{3, 0.30000000447034836}, Tenth{5, 0.5000000074505806}, Tenth{10, 1.0000000149011612}}) {
        EXPECT_EQ(asRows.rowValues(tenth.k), tenth.value) << tenth.k;
        EXPECT_EQ(asColumns.columnValues(tenth.k), tenth.value) << tenth.k;
    }
}

TEST(Labels, ThetaCcIsPaddedWithSevenBlanksAsRowAndAsColumnLabel) {
    const Conditions params = exampleParams();
    StepFixture point;
    SweepPlan ccWithRf;
    ccWithRf.swept = testing::sweptPairOf("Theta_cc,Theta_rf");
    for (RateConstant r : allRateConstants) ccWithRf.sweep(r).valueCount = 1;
    ccWithRf.sweep(RateConstant::cc).valueCount = 10;
    ccWithRf.sweep(RateConstant::rf).valueCount = 10;
    ResultTables asRow;
    recordSweepPoint(point.view, params, ccWithRf, asRow);
    EXPECT_EQ(asRow.rowLabel, "theta_cc       ");

    ResultTables asColumn;
    // The row label above is set by a whole sweep point, this column label by a direct call.
    // "theta_cc" has 8 characters, so 7 blanks fill it up to 15.
    recordResult(asColumn, params, "theta_cc", 1, 0.0, 1, 1, 0.0, 0.0, 0.0);
    EXPECT_EQ(asColumn.columnLabel, "theta_cc       ");
}

TEST(RecordResult, WritesOnlyItsOwnCellAndCutsLongLabels) {
    const Conditions params = exampleParams();
    ResultTables tables;
    // Column value 9.5 belongs to position 4, and the states 2, 3 and 5 to row 7, column 4. None
    // of the states is zero, so a cell that was written can be told from the zeros around it.
    recordResult(tables, params, "a label longer than fifteen", 4, 9.5, 7, 4, 2.0, 3.0, 5.0);
    EXPECT_EQ(tables.columnLabel, "a label longer ");
    EXPECT_EQ(tables.columnValues(4), 9.5);
    for (std::int32_t row = 1; row <= 10; ++row) {
        for (std::int32_t column = 1; column <= 10; ++column) {
            bool own = row == 7 && column == 4;
            EXPECT_EQ(tables.rolling(row, column) != 0.0, own) << row << "," << column;
            EXPECT_EQ(tables.transmigrated(row, column) != 0.0, own) << row << "," << column;
        }
    }
    // The factors 1.0e12 and 3.4e-6 repeat the inlet concentration and settling velocity of
    // exampleParams and have to change with them.
    EXPECT_EQ(tables.transmigrated(7, 4), ((1.0e12 * 5.0) * 3.4e-6) * 0.0001);
}

} // namespace
} // namespace flowchamber
