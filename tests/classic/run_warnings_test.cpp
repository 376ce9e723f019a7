// Warnings about tables that cannot be trusted, on tables made up with known faults.
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classic/integration_stop.hpp"
#include "classic/run_warnings.hpp"
#include <flowchamber/testing/example_chamber.hpp>

namespace flowchamber {
namespace {

// Table labels have a fixed width, so short text is filled with blanks; text longer than
// labelLength would be cut. The expected warnings show the label without that padding, as in
// "time(s) = 300".
std::string label(const char* text) {
    std::string padded(text);
    padded.resize(labelLength, ' ');
    return padded;
}

// The example chamber at 2 dyn/cm^2 over 300 s with the examples' constants, time and position swept.
struct SampleRun {
    Conditions params = testing::exampleChamber();
    SweepPlan plan = testing::fixedRatePlan();
    ResultTables tables;

    // The result is a run without faults, which each test then spoils in one place. Rates and
    // duration matter as well as the tables, because the warnings work out their cause from them.
    SampleRun() {
        params.rates.Theta_fr = 20.0;
        params.rates.Theta_ra = 500.0;
        params.rates.Theta_cc = 0.002;
        params.rates.Theta_ar = 0.001;
        params.rates.Theta_rf = 50.0;
        testing::setDuration(params, plan, 300.0, 0.0);
        plan.swept = testing::sweptPairOf("t,x");
        tables.rowLabel = label("time(s)");
        tables.columnLabel = label("x*");
        for (int k = 1; k <= tableSize; ++k) {
            // Row r stands for 30 * r seconds and column c for x* = 0.1 * c. The expected places
            // follow from this: rolling(10, 1) is reported at time(s) = 300, x* = 0.1.
            tables.rowValues(k) = 30.0 * k;
            tables.columnValues(k) = 0.1 * k;
        }
        // Sound tables: densities that grow in time and fall along the chamber after a hump.
        fill([](int r, int c) { return 100.0 * r * (1.0 + std::sin(0.3 * c)); });
    }

    // Overwrites both tables, with adherent at a tenth of rolling, so a pattern given here reaches
    // both. To spoil a single table, set its cells directly after filling. Indices start at 1.
    void fill(const std::function<double(int, int)>& density) {
        for (int r = 1; r <= tableSize; ++r)
            for (int c = 1; c <= tableSize; ++c) {
                tables.rolling(r, c) = density(r, c);
                tables.adherent(r, c) = 0.1 * density(r, c);
            }
    }

    std::vector<std::string> warnings() const { return warningsAfterRun(params, plan, tables); }
};

// The words may stand in any order, and an empty list is always satisfied, so silent cases have to
// be tested separately.
bool mentions(const std::string& line, const std::vector<std::string>& words) {
    for (const std::string& word : words)
        if (line.find(word) == std::string::npos) return false;
    return true;
}

struct TableFault {
    // Also becomes the test's name suffix, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::function<void(SampleRun&)> arrange;
    std::vector<std::string> words; // of the one warning line; none: no warning at all
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TableFault; without it, failures would print the raw bytes of the struct.
void PrintTo(const TableFault& f, std::ostream* os) { *os << f.name; }

class AfterRun : public ::testing::TestWithParam<TableFault> {};

TEST_P(AfterRun, OneLineNamesTheTableTheWorstValueWhereAndTheCause) {
    const TableFault& f = GetParam();
    SampleRun run;
    f.arrange(run);
    const std::vector<std::string> lines = run.warnings();
    if (f.words.empty()) {
        // The streamed front() is evaluated only when the check fails, and then the list has an
        // element.
        EXPECT_TRUE(lines.empty()) << lines.front();
        return;
    }
    ASSERT_EQ(lines.size(), 1u) << lines[0] << "\n" << lines.back();
    EXPECT_TRUE(mentions(lines[0], f.words)) << lines[0];
}

// Each fault must give exactly one line, so it may not set off a second kind of warning by the
// way. In the ripple case row 1 swings between 1000.4 and 999.6, a step of 0.8 against a threshold
// of about 1.0. The last case puts 2e6 into one adherent cell, but the warning speaks of the sum
// of both tables.
INSTANTIATE_TEST_SUITE_P(
    Tables, AfterRun,
    ::testing::Values(
        TableFault{"sound", [](SampleRun&) {}, {}},
        TableFault{"all_zero", [](SampleRun& run) { run.fill([](int, int) { return 0.0; }); }, {}},
        // Below zero by less than the printed rounding: the integrator's last digits.
        TableFault{"negative_within_rounding", [](SampleRun& run) { run.tables.rolling(3, 1) = -4e-4; }, {}},
        // A front entering the chamber: a rise and a fall along x*, steep but no zig-zag.
        TableFault{"steep_front",
                   [](SampleRun& run) { run.fill([](int r, int c) { return c <= r ? 1000.0 * (r - c + 1) : 0.0; }); },
                   {}},
        // Small ripples below a thousandth of the line's largest value are rounding, not a zig-zag.
        TableFault{"ripple_below_a_thousandth",
                   [](SampleRun& run) { run.fill([](int r, int c) { return 1e3 * r + ((c % 2) ? 0.4 : -0.4); }); },
                   {}},
        TableFault{"negative_at_the_inlet",
                   [](SampleRun& run) { run.tables.rolling(10, 1) = -871.4; },
                   {"Table I (rolling cells)", "-871.4 cells/cm^2", "time(s) = 300, x* = 0.1", "inlet", "11-point"}},
        TableFault{"negative_adherent_inside",
                   [](SampleRun& run) {
                       // The smaller negative comes first in the table and lies at the inlet, so
                       // reporting the first value instead of the worst would give both the wrong
                       // place and the wrong cause. The worst is in row 9, column 7: 270 s and x*
                       // = 0.7.
                       run.tables.adherent(4, 1) = -12.0;
                       run.tables.adherent(9, 7) = -4785.3;
                   },
                   {"Table II (adherent cells)", "-4785.3", "time(s) = 270, x* = 0.7", "once per time step"}},
        TableFault{"not_finite",
                   [](SampleRun& run) {
                       // Both values are counted in one line, and the place given is that of the
                       // first, 6 * 30 = 180 s. The infinity must not be reported again as more
                       // cells than the floor holds.
                       run.tables.rolling(6, 3) = std::numeric_limits<double>::quiet_NaN();
                       run.tables.rolling(7, 3) = std::numeric_limits<double>::infinity();
                   },
                   {"Table I (rolling cells)", "2 values", "not a finite number", "time(s) = 180, x* = 0.3"}},
        TableFault{"zigzag_along_x",
                   [](SampleRun& run) {
                       // Row 5 alternates between 200 in even columns and 5000 in odd ones. Seen
                       // along time, each of these columns has just one odd value, which must not
                       // count as a zig-zag between records.
                       for (int c = 4; c <= 9; ++c) run.tables.rolling(5, c) = (c % 2) ? 5000.0 : 200.0;
                   },
                   {"Table I (rolling cells)", "zig-zags from grid point to grid point", "time(s) = 150"}},
        TableFault{"zigzag_along_time",
                   [](SampleRun& run) {
                       // The same pattern turned by ninety degrees: column 6 alternates between 50
                       // and 900 over rows 2 to 8, so the place is given by x* alone.
                       for (int r = 2; r <= 8; ++r) run.tables.adherent(r, 6) = (r % 2) ? 900.0 : 50.0;
                   },
                   {"Table II (adherent cells)", "zig-zags from record to record", "x* = 0.6"}},
        TableFault{"more_bound_cells_than_the_floor_holds",
                   [](SampleRun& run) { run.tables.adherent(10, 10) = 2e6; },
                   {"of bound (rolling plus adherent) cells", "more than the floor can hold", "time(s) = 300, x* = 1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AfterRunCause, NamesTheStabilityNumberOfTheSweepPointThatWentWrong) {
    // Theta_fr swept along the columns: only its large values are above the capture rule.
    SampleRun run;
    // Only the labels and axis values change; params keeps Theta_fr at 20 and the plan still
    // sweeps time and position. The cause must therefore use the value read from the table's axis,
    // because 20 would give only about 0.03.
    run.tables.columnLabel = label("theta_fr(/m)");
    for (int c = 1; c <= tableSize; ++c) run.tables.columnValues(c) = 200.0 * c;
    run.tables.rowLabel = label("x*");
    for (int r = 1; r <= tableSize; ++r) run.tables.rowValues(r) = 0.1 * r;
    // Column 8 stands for 8 * 200 = 1600 /m. The stability number grows by about 0.00148 per unit
    // of Theta_fr, which gives 2.37 here and reaches 1 near 676, hence the advice beginning with
    // 67.
    run.tables.rolling(5, 8) = -3000.0; // Theta_fr = 1600 /m
    const std::vector<std::string> lines = run.warnings();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(mentions(lines[0], {"theta_fr(/m) = 1600", "Theta_fr * U2 * dt = 2.", "is above 1", "Theta_fr below 67"}))
        << lines[0];
}

TEST(AfterRunCause, SeveralKindsGiveOneLineEach) {
    SampleRun run;
    run.tables.rolling(2, 2) = -50.0;
    // Two negatives in the same table share one line that quotes the worse one. The infinity is of
    // another kind and gets its own line, placed first although it is in Table II.
    run.tables.rolling(2, 3) = -70.0;
    run.tables.adherent(3, 3) = std::numeric_limits<double>::infinity();
    const std::vector<std::string> lines = run.warnings();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("not a finite number"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("-70.0"), std::string::npos) << lines[1];
}

struct PlanCase {
    const char* name;
    double shearStress;
    double fr, ra, ar;
    // Step from one swept value to the next, with fr as the first: 100 with an increment of 100
    // runs up to 1000.
    double frIncrement; // 0: Theta_fr fixed
    // With 0 the warning names Theta_ar * dt alone; with a positive time a transmigration rate is
    // added to Theta_ar before the product is tested.
    double transmigrationTime;
    std::vector<std::string> words; // of each warning, in order; none: silent
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class BeforeRun : public ::testing::TestWithParam<PlanCase> {};

TEST_P(BeforeRun, WarnsForEveryNumberTheSweepPushesAboveOne) {
    const PlanCase& c = GetParam();
    Conditions params = testing::exampleChamber({c.shearStress, 5.0, 1.0});
    SweepPlan plan = testing::fixedRatePlan();
    params.rates.Theta_fr = c.fr;
    params.rates.Theta_ra = c.ra;
    params.rates.Theta_cc = 0.002;
    params.rates.Theta_ar = c.ar;
    params.rates.Theta_rf = 50.0;
    testing::setDuration(params, plan, 300.0, c.transmigrationTime);
    // An increment of 0 means no sweep, so the plan is left with its fixed rates rather than being
    // given a sweep that stands still.
    if (c.frIncrement != 0.0) testing::sweepRate(plan, RateConstant::fr, c.frIncrement);
    const std::vector<std::string> lines = warningsBeforeRun(params, plan);
    // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), c.words.size());
    for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_NE(lines[k].find(c.words[k]), std::string::npos) << lines[k];
}

// At 2 dyn/cm^2 a sweep up to 600 peaks near 0.89 and stays silent, while one up to 1000 reaches
// 1.48. Ten times the shear stress multiplies the number by ten, so 500 gives 7.4 instead of 0.74.
// In the fast transmigration case dt is about 1.67 s, so Theta_ar = 0.5 alone would give 0.84;
// only the added rate lifts it to 2.
INSTANTIATE_TEST_SUITE_P(
    Plans, BeforeRun,
    ::testing::Values(
        PlanCase{"examples_constants", 2.0, 20.0, 500.0, 0.001, 0.0, 600.0, {}},
        PlanCase{"fr_swept_up_to_600", 2.0, 60.0, 500.0, 0.001, 60.0, 0.0, {}},
        PlanCase{"fr_swept_up_to_1000", 2.0, 100.0, 500.0, 0.001, 100.0, 0.0, {"Theta_fr * U2 * dt = 1.48"}},
        PlanCase{"fr_1500", 2.0, 1500.0, 500.0, 0.001, 0.0, 0.0, {"Theta_fr * U2 * dt = 2.22"}},
        PlanCase{"fr_500_at_20_dyn", 20.0, 500.0, 500.0, 0.001, 0.0, 0.0, {"Theta_fr * U2 * dt = 7.4"}},
        PlanCase{"ar_1_25", 2.0, 20.0, 500.0, 1.25, 0.0, 0.0, {"Theta_ar * dt = 2.09"}},
        PlanCase{"ar_with_fast_transmigration", 2.0, 20.0, 500.0, 0.5, 0.0, 1.0,
                 {"(Theta_ar + transmigration rate) * dt = 2 is above 1"}},
        // Without capture into rolling no cell is ever bound: nothing for Theta_ar to release.
        PlanCase{"ar_large_but_nothing_bound", 2.0, 0.0, 5.0, 900.0, 0.0, 0.0, {}},
        PlanCase{"both", 2.0, 1500.0, 500.0, 1.25, 0.0, 0.0, {"Theta_fr", "Theta_ar"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The values go in the order Theta_fr, Theta_ra, Theta_cc, Theta_ar, Theta_rf, as the expected
// stop line shows; swapping two would still compile.
RatePoint pointWith(const std::array<double, rateConstantCount>& values) {
    RatePoint point;
    point.value = values;
    return point;
}

TEST(IntegrationStopLine, TellsTimeSystemConstantsNumberAndRemedyThenTheIntegratorsWords) {
    Conditions params = testing::exampleChamber();
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(params, plan, 300.0, 0.0);
    // outputStep is dimensionless, in units of the time taken to settle through the full height, 2
    // * halfHeight. Multiplying by that time gives seconds, and step 47 then fixes the flow time
    // expected in the message.
    const double stepSeconds = plan.outputStep * 2.0 * params.chamber.halfHeight / params.derived.settlingVelocity;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s of flow", 47 * stepSeconds);

    // Theta_fr = 1700 is given only in the failure's rate point, so the line must take its
    // constants from there and not from params. The number is 1700 * 0.00148, about 2.52.
    const std::string blownUp = integrationStopLine(
        params, plan, IntegrationFailure(0, pointWith({1700.0, 500.0, 0.002, 0.001, 50.0}), 47, 180, DaeSystem::nearWall,
                                         "IDA_REP_RES_ERR: words"));
    EXPECT_TRUE(mentions(blownUp, {"the integration failed in the near-wall system", seconds, "(time step 47 of 180)",
                                   "Theta_fr=1700 /m, Theta_ra=500 /m, Theta_cc=0.002, Theta_ar=0.001 /s, Theta_rf=50 /m",
                                   "Theta_fr * U2 * dt = 2.52 is above 1", "keep Theta_fr below 67",
                                   "(integrator: IDA_REP_RES_ERR: words)"}))
        << blownUp;
    // The message has to stay on one line, even with the integrator's own words appended.
    EXPECT_EQ(blownUp.find('\n'), std::string::npos);

    // Within every rule the remedy is to check the inputs.
    const std::string withinRules =
        integrationStopLine(params, plan, IntegrationFailure(0, pointWith({20.0, 500.0, 0.002, 0.001, 50.0}), 1, 180,
                                                             DaeSystem::contact, "IDA_CONV_FAIL"));
    // With Theta_fr = 20 and Theta_ar = 0.001 both numbers stay far below 1, so no rate can be
    // blamed and the advice turns to DATA.TXT.
    EXPECT_TRUE(mentions(withinRules, {"contact system", "check the chamber and cell values in DATA.TXT",
                                       "(integrator: IDA_CONV_FAIL)"}))
        << withinRules;
    EXPECT_EQ(withinRules.find("is above 1"), std::string::npos) << withinRules;
}

} // namespace
} // namespace flowchamber
