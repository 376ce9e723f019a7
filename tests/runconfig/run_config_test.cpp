/*
 * Checks readRunConfig and readRunConfigFile, which turn a TOML text into a RunConfig or throw a
 * ConfigError with a key, a line and a one-line message. Most tests start from mirrorText, change
 * a line with edited, read the result and compare either the converted values or the refusal. The
 * expected line numbers depend on the exact layout of that shared text, so a line added to or
 * taken from it shifts the numbers in the refusal tables. Accepted configs are compared with
 * conditions built directly through the testing helpers, in places bit for bit. Later tests cover
 * flow rates, reader rules with extra tables, decimal commas, nesting depth and the wording of the
 * advice.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/kinetics/sweep_points.hpp>
#include <flowchamber/model/time_stepping.hpp>
#include <flowchamber/runconfig/run_config.hpp>
#include <flowchamber/testing/example_chamber.hpp>

namespace flowchamber {
namespace {

// A config that mirrors examples/fr_ra.answers: the example chamber, 2 dyn/cm^2, 5 micro-metre/s,
// 1 million cells/ml, Theta_fr 5 ... 50 and Theta_ra 100 ... 1000 over 300 s, transmigration 600 s.
const std::string chamberText(testing::exampleChamberToml);
// The chamber is kept out so that a test can put either chamberText or a data_file line in front.
// theta_fr_per_m and theta_ra_per_m are missing from [rates] because they are swept, and a key may
// not be both given and swept. [sweep] has to stay the last table: a key appended to the text then
// falls into it.
const std::string restText = R"([flow]
shear_stress_dyn_per_cm2 = 2.0
rolling_velocity_um_per_s = 5.0
inlet_concentration_million_per_ml = 1.0
[rates]
theta_cc = 0.002
theta_ar_per_s = 0.001
theta_rf_per_m = 50.0
transmigration_time_s = 600
[run]
total_time_s = 300
[sweep]
theta_fr_per_m = { first = 5.0, step = 5.0, count = 10 }
theta_ra_per_m = { first = 100, step = 100, count = 10 }
)";
// Globals of one source file are initialised from top to bottom, so this line must stay below the
// two strings it joins.
const std::string mirrorText = chamberText + restText;

// The text with one line replaced (or removed, for an empty replacement), or a line added at the end.
std::string edited(std::string text, const std::string& line, const std::string& replacement) {
    // Finds the first occurrence, so a line may be named by its beginning: "width_cm" is enough to
    // replace the whole of "width_cm = 1.0". The match should start at the beginning of a line,
    // since text before it on that line is kept.
    const std::size_t at = text.find(line);
    if (at == std::string::npos) return text + replacement + "\n";
    // The replaced span ends before the line end. A removed line therefore leaves a blank one and
    // the lines below keep their numbers, while a replacement holding one "\n" moves them down by
    // one. On a last line without a line end, end is npos and replace stops at the end of the
    // text.
    const std::size_t end = text.find('\n', at);
    return text.replace(at, end - at, replacement);
}

// Stricter than ==: values that differ in the last bit or in the sign of zero count as different,
// while two NaNs with the same bits count as equal. The comparisons show that two ways of forming
// a number do the same arithmetic, not merely nearly the same.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RunConfigReader, MirrorOfADialogueRunGivesTheDialoguesConditionsAndSweepValues) {
    const RunConfig config = readRunConfig(mirrorText, "fr_ra.toml");

    // The dialogue's own path: DATA.TXT read and converted, flow inputs converted, quantities derived.
    Conditions expected = testing::exampleChamber({2.0, 5.0, 1.0});
    // The plan collects the swept values while expected holds the fixed conditions; sweepPointsOf
    // later needs both to form the points.
    SweepPlan plan = testing::fixedRatePlan();
    // The two swept constants get their first values, 5 and 100, just as the reader is expected to
    // put the first swept value into its base.
    expected.rates.Theta_fr = 5.0;
    expected.rates.Theta_ra = 100.0;
    expected.rates.Theta_cc = 0.002;
    expected.rates.Theta_ar = 0.001;
    expected.rates.Theta_rf = 50.0;
    testing::setDuration(expected, plan, 300.0, 600.0);
    testing::sweepRate(plan, RateConstant::fr, 5.0);
    testing::sweepRate(plan, RateConstant::ra, 100.0);

    const Conditions& c = config.base;
    // The pairs include derived quantities such as the settling velocity and the shear rate, so a
    // reader that converts its inputs correctly but derives in another way fails here too.
    for (auto [got, want] : std::vector<std::pair<double, double>>{
             {c.chamber.halfHeight, expected.chamber.halfHeight},
             {c.chamber.width, expected.chamber.width},
             {c.chamber.length, expected.chamber.length},
             {c.chamber.viscosity, expected.chamber.viscosity},
             {c.chamber.cellDensity, expected.chamber.cellDensity},
             {c.chamber.mediumDensity, expected.chamber.mediumDensity},
             {c.chamber.cellRadius, expected.chamber.cellRadius},
             {c.chamber.microvilliLength, expected.chamber.microvilliLength},
             {c.chamber.maxOccupiedFraction, expected.chamber.maxOccupiedFraction},
             {c.flow.shearStress, expected.flow.shearStress},
             {c.flow.rollingVelocity, expected.flow.rollingVelocity},
             {c.flow.inletConcentration, expected.flow.inletConcentration},
             {c.rates.Theta_cc, expected.rates.Theta_cc},
             {c.rates.transmigrationTime, expected.rates.transmigrationTime},
             {c.derived.shearRate, expected.derived.shearRate},
             {c.derived.settlingVelocity, expected.derived.settlingVelocity},
             {c.derived.contactBandVelocity, expected.derived.contactBandVelocity},
             {c.derived.transmigrationRate, expected.derived.transmigrationRate},
             {c.totalTime, expected.totalTime}})
        EXPECT_TRUE(sameBits(got, want)) << got << " vs " << want;
    EXPECT_TRUE(c.rates.hasTransmigration);

    // The swept values, to the last bit, as the dialogue's loops form them.
    ASSERT_EQ(config.sweep.size(), 2u);
    EXPECT_EQ(config.sweep[0].parameter, RunParameter::Theta_fr);
    EXPECT_EQ(config.sweep[1].parameter, RunParameter::Theta_ra);
    const std::vector<RatePoint> points = sweepPointsOf(expected, plan);
    // The config keeps one list for each swept key, the plan yields their combinations: 10 values
    // times 10 values must match the number of points. This is an ASSERT because the loop below
    // indexes both lists from the point number.
    ASSERT_EQ(config.sweep[0].values.size() * config.sweep[1].values.size(), points.size());
    // The first swept key varies slowest. Point k = 37 takes value 37 / 10 = 3 of theta_fr_per_m,
    // which is 20, and value 37 % 10 = 7 of theta_ra_per_m, which is 800.
    for (std::size_t k = 0; k < points.size(); ++k) {
        EXPECT_TRUE(sameBits(config.sweep[0].values[k / 10], points[k][RateConstant::fr]));
        EXPECT_TRUE(sameBits(config.sweep[1].values[k % 10], points[k][RateConstant::ra]));
    }

    // The defaults of [run].
    EXPECT_FALSE(config.times.has_value());
    // Positions are held as numbers from 1 to 11 for x* = 0, 0.1 ... 1, that is 10 x* + 1. The
    // default 2 ... 11 thus leaves out the inlet at x* = 0.
    EXPECT_EQ(config.positions, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_TRUE(config.coupling.automatic);
    EXPECT_EQ(config.coupling.tolerance, 1e-3);
    EXPECT_EQ(config.coupling.maxSteps, 64);
    // The grid: refined toward the continuous answer unless told.
    EXPECT_TRUE(config.grid.automatic);
    EXPECT_EQ(config.grid.tolerance, 1e-3);
    EXPECT_EQ(config.grid.maxGridPoints, 321);
    EXPECT_FALSE(config.engine.has_value());
    EXPECT_EQ(config.arithmetic, Arithmetic::exact);
    // A swept parameter takes its first value in the base; one not given has none.
    EXPECT_EQ(config.baseValue(RunParameter::Theta_fr), 5.0);
    // given tells a value fixed in its own table from one that only [sweep] supplies, although
    // baseValue returns a number for both.
    EXPECT_FALSE(config.given[static_cast<std::size_t>(RunParameter::Theta_fr)]);
    EXPECT_TRUE(config.given[static_cast<std::size_t>(RunParameter::shearStress)]);
}

TEST(RunConfigReader, SweepKeysKeepTheOrderOfTheFileAndListsKeepTheirValues) {
    // shear_stress_dyn_per_cm2, theta_rf_per_m and transmigration_time_s appear only under
    // [sweep]. The lists there are deliberately not ascending, and the keys come from different
    // tables, so any sorting or grouping by the reader would show.
    const std::string text = chamberText + R"([flow]
rolling_velocity_um_per_s = 5.0
inlet_concentration_million_per_ml = 1.0
[rates]
theta_fr_per_m = 20
theta_ra_per_m = 500
theta_cc = 0.002
theta_ar_per_s = 0.001
[run]
total_time_s = 10
times_s = [10, 0.5, 3]
positions = [1.0, 0.0, 0.3]
coupling_steps = 4
grid_points = 41
engine = "ida"
arithmetic = "exact"
[sweep]
theta_rf_per_m = [50, 10]
shear_stress_dyn_per_cm2 = [4.0, 0.5, 1.0]
transmigration_time_s = { first = 600, step = -100, count = 3 }
)";
    const RunConfig config = readRunConfig(text, "order.toml");
    ASSERT_EQ(config.sweep.size(), 3u);
    EXPECT_EQ(config.sweep[0].parameter, RunParameter::Theta_rf);
    EXPECT_EQ(config.sweep[0].values, (std::vector<double>{50, 10}));
    EXPECT_EQ(config.sweep[1].parameter, RunParameter::shearStress);
    EXPECT_EQ(config.sweep[1].values, (std::vector<double>{4.0, 0.5, 1.0}));
    EXPECT_EQ(config.sweep[2].parameter, RunParameter::transmigrationTime);
    // A range counts its first value: first 600, step -100 and count 3 give 600, 500 and 400. A
    // negative step is allowed as long as the values formed stay in range.
    EXPECT_EQ(config.sweep[2].values, (std::vector<double>{600, 500, 400}));
    EXPECT_EQ(*config.times, (std::vector<double>{10, 0.5, 3}));
    // The order of the file is kept here as well: x* = 1.0, 0.0 and 0.3 become 10 + 1 = 11, 0 + 1
    // = 1 and 3 + 1 = 4.
    EXPECT_EQ(config.positions, (std::vector<int>{11, 1, 4}));
    EXPECT_FALSE(config.coupling.automatic);
    EXPECT_EQ(config.coupling.steps, 4);
    EXPECT_FALSE(config.grid.automatic);
    EXPECT_EQ(config.grid.gridPoints, 41);
    EXPECT_EQ(config.engine, Engine::ida);
    EXPECT_EQ(config.arithmetic, Arithmetic::exact);
    // The engine line has to go before the arithmetic is changed, because fast arithmetic together
    // with the engine "ida" is refused.
    const std::string fast = edited(edited(text, "engine = \"ida\"", ""), "arithmetic = \"exact\"", "arithmetic = \"fast\"");
    EXPECT_EQ(readRunConfig(fast, "fast.toml").arithmetic, Arithmetic::fast);
    // The base takes the first swept values, transmigration included.
    EXPECT_EQ(config.base.flow.shearStress, 4.0);
    EXPECT_TRUE(config.base.rates.hasTransmigration);
    EXPECT_EQ(config.base.rates.transmigrationTime, 600.0);
    // 10 s is too short for ten recorded steps, but explicit times need none.
    EXPECT_LT(timeStepCountOf(config.base, dialogueOutputStep), 10);
}

TEST(RunConfigReader, DataFileNextToTheConfigGivesTheSameChamberAsTheChamberTable) {
    // DATA.TXT is looked for in the folder of the config's name, not in the working directory. The
    // name passed below therefore points into examples, although the config text itself comes from
    // memory.
    const std::filesystem::path examples = std::filesystem::path(FLOWCHAMBER_SOURCE_DIR) / "examples";
    const RunConfig fromTable = readRunConfig(mirrorText, "fr_ra.toml");
    const RunConfig fromData =
        readRunConfig("data_file = \"DATA.TXT\"\n" + restText, (examples / "fr_ra.toml").string());
    const Chamber& a = fromTable.base.chamber;
    const Chamber& b = fromData.base.chamber;
    // Both forms of the chamber must pass through the same unit conversions: a bitwise match means
    // that moving a chamber from DATA.TXT into a [chamber] table leaves these values unchanged.
    for (auto [x, y] : std::vector<std::pair<double, double>>{{a.halfHeight, b.halfHeight}, {a.width, b.width},
                                                             {a.length, b.length}, {a.viscosity, b.viscosity},
                                                             {a.cellDensity, b.cellDensity}, {a.mediumDensity, b.mediumDensity},
                                                             {a.cellRadius, b.cellRadius}, {a.microvilliLength, b.microvilliLength},
                                                             {a.maxOccupiedFraction, b.maxOccupiedFraction}})
        EXPECT_TRUE(sameBits(x, y)) << x << " vs " << y;
}

struct Refusal {
    const char* what;
    std::string text;
    const char* key;  // the key the message must name
    int line;         // the line it must name, 0 for none
};

// Line numbers of mirrorText: [chamber] is line 1, [flow] line 11, [rates] 15, [run] 20, [sweep] 22;
// a line added at the end is line 25.
std::vector<Refusal> refusals() {
    const std::string withoutThetaAr = edited(mirrorText, "theta_ar_per_s = 0.001", "");
    return {
        {"unknown key", edited(mirrorText, "width_cm", "widht_cm = 1.0"), "[chamber] widht_cm", 3},
        {"unknown table", mirrorText + "[flwo]\nx = 1\n", "[flwo]", 25},
        {"unknown top-level key", "total_time_s = 3\n" + mirrorText, "total_time_s", 1},
        {"wrong type", edited(mirrorText, "shear_stress_dyn_per_cm2 = 2.0", "shear_stress_dyn_per_cm2 = \"2\""),
         "[flow] shear_stress_dyn_per_cm2", 12},
        {"negative", edited(mirrorText, "shear_stress_dyn_per_cm2 = 2.0", "shear_stress_dyn_per_cm2 = -2"),
         "[flow] shear_stress_dyn_per_cm2", 12},
        {"zero concentration",
         edited(mirrorText, "inlet_concentration_million_per_ml = 1.0", "inlet_concentration_million_per_ml = 0"),
         "[flow] inlet_concentration_million_per_ml", 14},
        {"infinite", edited(mirrorText, "viscosity_cp = 1.0", "viscosity_cp = inf"), "[chamber] viscosity_cp", 5},
        {"not a number", edited(mirrorText, "theta_cc = 0.002", "theta_cc = nan"), "[rates] theta_cc", 16},
        {"negative rate constant", edited(mirrorText, "theta_cc = 0.002", "theta_cc = -0.002"), "[rates] theta_cc", 16},
        {"fraction above 1", edited(mirrorText, "max_occupied_fraction = 0.55", "max_occupied_fraction = 1.5"),
         "[chamber] max_occupied_fraction", 10},
        {"cells that float", edited(mirrorText, "cell_density_g_per_ml = 1.077", "cell_density_g_per_ml = 0.9"),
         "[chamber] cell_density_g_per_ml", 6},
        {"missing chamber value", edited(mirrorText, "length_cm = 2.0", ""), "[chamber] length_cm", 0},
        {"missing flow value", edited(mirrorText, "rolling_velocity_um_per_s = 5.0", ""),
         "[flow] rolling_velocity_um_per_s", 0},
        {"missing rate constant", edited(mirrorText, "theta_rf_per_m = 50.0", ""), "[rates] theta_rf_per_m", 0},
        {"missing total time", edited(mirrorText, "total_time_s = 300", ""), "[run] total_time_s", 0},
        {"key in the wrong table", edited(mirrorText, "theta_cc = 0.002", "shear_stress_dyn_per_cm2 = 0.002"),
         "[rates] shear_stress_dyn_per_cm2", 16},
        {"time beyond the total", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\ntimes_s = [60, 301]"),
         "[run] times_s", 22},
        {"position off the grid", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\npositions = [0.5, 0.55]"),
         "[run] positions", 22},
        {"position beyond the outlet", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\npositions = [1.1]"),
         "[run] positions", 22},
        {"empty list", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\ntimes_s = []"), "[run] times_s", 22},
        {"too short for ten records", edited(mirrorText, "total_time_s = 300", "total_time_s = 10"),
         "[run] total_time_s", 0},
        {"coupling neither auto nor a count",
         edited(mirrorText, "total_time_s = 300", "total_time_s = 300\ncoupling_steps = \"fast\""),
         "[run] coupling_steps", 22},
        {"coupling count of 0", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\ncoupling_steps = 0"),
         "[run] coupling_steps", 22},
        {"tolerance without auto",
         edited(mirrorText, "total_time_s = 300", "total_time_s = 300\ncoupling_steps = 2\ncoupling_tolerance = 1e-4"),
         "[run] coupling_tolerance", 23},
        {"grid neither auto nor a count", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\ngrid_points = \"fine\""),
         "[run] grid_points", 22},
        {"grid that misses the tenths", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\ngrid_points = 15"),
         "[run] grid_points", 22},
        {"grid coarser than the dialogue's", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\ngrid_points = 6"),
         "[run] grid_points", 22},
        {"grid given as a decimal", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\ngrid_points = 21.0"),
         "[run] grid_points", 22},
        {"finest grid too coarse to judge", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\nmax_grid_points = 21"),
         "[run] max_grid_points", 22},
        {"finest grid off the chain", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\nmax_grid_points = 45"),
         "[run] max_grid_points", 22},
        {"grid tolerance without auto",
         edited(mirrorText, "total_time_s = 300", "total_time_s = 300\ngrid_points = 21\ngrid_tolerance = 1e-4"),
         "[run] grid_tolerance", 23},
        {"unknown engine", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\nengine = \"rk4\""),
         "[run] engine", 22},
        {"unknown arithmetic", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\narithmetic = \"quick\""),
         "[run] arithmetic", 22},
        {"arithmetic not a text", edited(mirrorText, "total_time_s = 300", "total_time_s = 300\narithmetic = 1"),
         "[run] arithmetic", 22},
        {"fast arithmetic with IDA",
         edited(mirrorText, "total_time_s = 300", "total_time_s = 300\nengine = \"ida\"\narithmetic = \"fast\""),
         "[run] arithmetic", 23},
        {"sweep of an unknown key", mirrorText + "theta_xx = [1, 2]\n", "[sweep] theta_xx", 25},
        {"swept and given", mirrorText + "theta_cc = [0.001, 0.002]\n", "[sweep] theta_cc", 25},
        {"swept value out of range", withoutThetaAr + "theta_ar_per_s = { first = 0.002, step = -0.001, count = 4 }\n",
         "[sweep] theta_ar_per_s", 25},
        {"sweep range without count", withoutThetaAr + "theta_ar_per_s = { first = 0.002, step = 0.001 }\n",
         "[sweep] theta_ar_per_s", 25},
        // A step of 0 repeats one value count times: the model gives the same rows for each.
        {"sweep range of equal values", withoutThetaAr + "theta_ar_per_s = { first = 0.002, step = 0, count = 4 }\n",
         "[sweep] theta_ar_per_s.step", 25},
        {"swept list of texts", withoutThetaAr + "theta_ar_per_s = [\"a\"]\n", "[sweep] theta_ar_per_s value 1", 25},
        {"flow rate beside the shear stress",
         edited(mirrorText, "shear_stress_dyn_per_cm2 = 2.0", "shear_stress_dyn_per_cm2 = 2.0\nflow_rate_ml_per_min = 1.0"),
         "[flow] flow_rate_ml_per_min", 13},
        {"flow rate of 0", edited(mirrorText, "shear_stress_dyn_per_cm2 = 2.0", "flow_rate_ml_per_min = 0"),
         "[flow] flow_rate_ml_per_min", 12},
        {"flow rate and a swept shear stress",
         edited(mirrorText, "shear_stress_dyn_per_cm2 = 2.0", "flow_rate_ml_per_min = 1.0") + "shear_stress_dyn_per_cm2 = [1, 2]\n",
         "[sweep] shear_stress_dyn_per_cm2", 25},
        {"both chamber forms", "data_file = \"DATA.TXT\"\n" + mirrorText, "data_file", 1},
        {"no chamber", restText, "[chamber]", 0},
        {"data file that is not there", "data_file = \"NO-SUCH-DATA.TXT\"\n" + restText, "data_file", 1},
        // A device without line ends would be read for ever.
        {"data file that never ends", "data_file = \"/dev/zero\"\n" + restText, "data_file", 1},
        {"data file that is a folder", "data_file = \"/tmp\"\n" + restText, "data_file", 1},
        {"not TOML", edited(mirrorText, "width_cm = 1.0", "width_cm = = 1.0"), "", 3},
        // The TOML parser quotes what it saw, here up to the line end: the message stays one line.
        {"not TOML up to the line end", edited(mirrorText, "width_cm = 1.0", "width_cm =t"), "", 3},
        // A quoted key may hold control characters; the message shows them as '?'.
        {"control characters in a key", "\"x\\u0001\\u007f\" = 1\n" + mirrorText, "x??", 1},
    };
}

TEST(RunConfigReader, RefusesWithOneLineNamingTheFileTheKeyAndTheLine) {
    for (const Refusal& refusal : refusals()) {
        // Names the case in any failure below, since they all share the same checks.
        SCOPED_TRACE(refusal.what);
        try {
            (void)readRunConfig(refusal.text, "run.toml");
            // Reached when the config was read without an exception. The failure is recorded and
            // the loop goes on, so one run reports every case that is wrongly accepted.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            const std::string line = error.what();
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
            // rfind with position 0 tries the start of the message only, so this asks whether it
            // begins with the name given to readRunConfig.
            EXPECT_EQ(line.rfind("run.toml", 0), 0u) << line;
            EXPECT_EQ(error.key, refusal.key) << line;
            EXPECT_NE(line.find(refusal.key), std::string::npos) << line;
            EXPECT_EQ(error.line, refusal.line) << line;
            if (refusal.line > 0) {
                EXPECT_NE(line.find("line " + std::to_string(refusal.line) + ":"), std::string::npos) << line;
            }
        }
    }
}

TEST(RunConfigReader, FlowRateGivesTheShearStressOfTheChamber) {
    // 1.5 ml/min through the example chamber (254 um high, 1 cm wide, 1 cp), worked out here in CGS
    // units: 6 mu Q / (w h^2) with mu in poise, Q in cm^3/s, w and h in cm. The chamber's width
    // passes the dialogue's single-precision centimetre, 2.2e-8 off, hence the tolerance.
    const RunConfig config =
        readRunConfig(edited(mirrorText, "shear_stress_dyn_per_cm2 = 2.0", "flow_rate_ml_per_min = 1.5"), "run.toml");
    // The chamber text gives half the height in inches: 2 * 0.005 * 2.54 = 0.0254 cm, the 254 um
    // named above.
    const double h = 2.0 * 0.005 * 2.54;
    // 1 cp is 0.01 poise and 1.5 ml/min is 0.025 cm^3/s, so the stress is 6 * 0.01 * 0.025 /
    // 0.0254^2, about 2.325 dyn/cm^2. In the check of the shear rate further down, the factor 0.1
    // turns this into Pa and 1e-3 is the viscosity in Pa s, giving about 232.5 per second.
    const double expected = 6.0 * 0.01 * (1.5 / 60.0) / (1.0 * h * h);
    ASSERT_TRUE(config.flowRate.has_value());
    // The flow rate is kept as it was given, in ml/min, beside the shear stress computed from it.
    // A config that gives the stress directly leaves flowRate without a value.
    EXPECT_EQ(*config.flowRate, 1.5);
    EXPECT_NEAR(config.baseValue(RunParameter::shearStress), expected, 1e-7 * expected);
    EXPECT_NEAR(config.base.flow.shearStress, expected, 1e-7 * expected);
    // The derived flow follows the stress the pump makes: the shear rate is stress over viscosity.
    EXPECT_NEAR(config.base.derived.shearRate, expected * 0.1 / 1e-3, 1e-6 * expected * 100.0);
    EXPECT_FALSE(readRunConfig(mirrorText, "run.toml").flowRate.has_value());
}

TEST(RunConfigReader, RulesRefuseTheSweepPassExtraTablesBackAndLetKeysBeLeftOut) {
    // A fitting program: no [sweep], its own [fit], and the fitted constants may be left out.
    ConfigRules fitting;
    // These rules are passed as the third argument of readRunConfig. Calls without it, as in the
    // other tests, accept [sweep] and refuse a [fit] table.
    fitting.sweepAllowed = false;
    fitting.extraTables = {"fit"};
    fitting.omittableKeys = {"theta_fr_per_m", "theta_ra_per_m"};
    fitting.sweepRefusal = "a fit does not sweep; remove [sweep]";
    try {
        (void)readRunConfig(mirrorText, "fit.toml", fitting);
        ADD_FAILURE() << "a sweep was accepted";
    } catch (const ConfigError& error) {
        // The key is the table itself, and the message carries the sweepRefusal text set above, so
        // the program that sets the rules words its own advice.
        EXPECT_EQ(error.key, "[sweep]");
        EXPECT_NE(std::string(error.what()).find("a fit does not sweep"), std::string::npos);
    }

    // [sweep] is the last table, so cutting from its header removes nothing else and leaves 21
    // lines. It also removes the only values of theta_fr_per_m and theta_ra_per_m, which is what
    // makes omittableKeys matter here.
    const std::string withoutSweep = mirrorText.substr(0, mirrorText.find("[sweep]"));
    const RunConfig config = readRunConfig(withoutSweep + R"([fit]
data = "measured.csv"
fit = ["theta_fr_per_m", "theta_ra_per_m"]
tolerance = 1e-6
iterations = 50
[fit.start]
theta_fr_per_m = 10
[[fit.series]]
weight = 2.5
)",
                                           "fit.toml", fitting);
    // An omitted constant reads as NaN rather than 0, which would be a valid rate constant. It
    // needs isnan, because NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(config.baseValue(RunParameter::Theta_fr)));
    // Stops the test if the table was not kept, since at() below would throw.
    ASSERT_EQ(config.extras.count("fit"), 1u);
    const ExtraTable& fit = config.extras.at("fit");
    EXPECT_EQ(fit.text("data"), "measured.csv");
    EXPECT_EQ(fit.texts("fit"), (std::vector<std::string>{"theta_fr_per_m", "theta_ra_per_m"}));
    EXPECT_EQ(fit.number("tolerance"), 1e-6);
    EXPECT_EQ(fit.integer("iterations"), 50);
    // Nested values are reached by a dotted path from the extra table. Entries of an array of
    // tables are numbered from 0, so the weight in the first [[fit.series]] is "series.0.weight".
    EXPECT_EQ(fit.number("start.theta_fr_per_m"), 10.0);
    EXPECT_EQ(fit.number("series.0.weight"), 2.5);
    // refuseUnknown leaves it to the caller to say which keys its table may hold. A name ending in
    // ".*" covers what lies below it: "series.*" admits series.0.weight, and the next check, which
    // lacks it, must throw.
    EXPECT_NO_THROW(fit.refuseUnknown({"data", "fit", "tolerance", "iterations", "start.*", "series.*"}));
    EXPECT_THROW(fit.refuseUnknown({"data", "fit", "tolerance", "iterations", "start.*"}), ConfigError);
    try {
        (void)fit.text("tolerance");
        ADD_FAILURE() << "a number was taken for a text";
    } catch (const ConfigError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("fit.toml line 25: [fit] tolerance:", 0), 0u) << error.what();
    }

    // Without the rule the same keys are missing.
    ConfigRules strict = fitting;
    // extraTables still names "fit", so the [fit] header is no reason for refusal; the two rate
    // constants are what the strict rules miss.
    strict.omittableKeys.clear();
    EXPECT_THROW((void)readRunConfig(withoutSweep + "[fit]\n", "fit.toml", strict), ConfigError);
    // And an extra table that the rules do not name is refused.
    EXPECT_THROW((void)readRunConfig(mirrorText + "[fit]\n", "run.toml"), ConfigError);
}

// A decimal comma is refused with the number to write instead, in the words of the dialogue's
// reader of DATA.TXT, wherever the config gives the number: as a TOML value (which TOML itself
// refuses), as a text, and on a line of the DATA.TXT that data_file names.
TEST(RunConfigReader, ANumberWithADecimalCommaIsRefusedWithTheNumberToWriteInstead) {
    // A real folder is needed for the DATA.TXT case. The run.toml named in it is never written,
    // because readRunConfig gets the text itself and uses the name for messages and to find the
    // data file.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "decimal_comma_config";
    std::filesystem::create_directories(folder);
    std::string data = "0,005 half height\n1\n2\n1\n1.077\n1\n4.25\n0.35\n0.55\n";
    // The stream is a temporary that is destroyed at the end of this statement, which writes out
    // and closes the file before a config refers to it.
    std::ofstream(folder / "DATA.TXT") << data;
    struct Case {
        const char* what;
        std::string text;
        const char* key;
        int line;
        const char* advice;
    };
    const Case cases[] = {
        {"a TOML value", edited(mirrorText, "theta_cc = 0.002", "theta_cc = 0,002   # per cent"), "[rates] theta_cc", 16,
         "\"0,002\" has a decimal comma, which is not a decimal point here; write \"0.002\""},
        {"a TOML value in the first table", edited(mirrorText, "width_cm = 1.0", "width_cm = 1,5"), "[chamber] width_cm", 3,
         "\"1,5\" has a decimal comma, which is not a decimal point here; write \"1.5\""},
        {"a text", edited(mirrorText, "theta_cc = 0.002", "theta_cc = \"-2,5e-3\""), "[rates] theta_cc", 16,
         "\"-2,5e-3\" has a decimal comma, which is not a decimal point here; write \"-2.5e-3\""},
        {"a list of swept values", edited(edited(mirrorText, "shear_stress_dyn_per_cm2 = 2.0", ""),
                                          "theta_fr_per_m = { first = 5.0, step = 5.0, count = 10 }",
                                          "theta_fr_per_m = { first = 5.0, step = 5.0, count = 10 }\n"
                                          "shear_stress_dyn_per_cm2 = [0,5, 1,0, 2.0]"),
         "[sweep] shear_stress_dyn_per_cm2 value 1", 24,
         "\"0,5\" has a decimal comma, which is not a decimal point here; write \"0.5\""},
        {"a line of the DATA.TXT", "data_file = \"DATA.TXT\"\n" + restText, "data_file", 1,
         "DATA.TXT\" line 1 (half_height_inch): \"0,005\" has a decimal comma, which is not a decimal point here; "
         "write \"0.005\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)readRunConfig(c.text, (folder / "run.toml").string());
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.key, c.key) << error.what();
            EXPECT_EQ(error.line, c.line) << error.what();
            // Only a part of the message is compared, as the name of the file, the key and the
            // line come before the advice.
            EXPECT_NE(std::string(error.what()).find(c.advice), std::string::npos) << error.what();
        }
    }
    // A comma that only separates list items is no decimal comma.
    EXPECT_NO_THROW((void)readRunConfig(edited(mirrorText, "total_time_s = 300", "total_time_s = 300\ntimes_s = [60,120,300]"),
                                        (folder / "run.toml").string()));
    // The checks above record a failure without leaving the test, so a failed one does not skip
    // this cleanup.
    std::filesystem::remove_all(folder);
}

TEST(RunConfigReader, UnreadableFileIsAConfigErrorNamingIt) {
    try {
        (void)readRunConfigFile("/nonexistent/run.toml");
        ADD_FAILURE() << "read";
    } catch (const ConfigError& error) {
        // The name is followed directly by a colon, with no line number, as there is no text in
        // which a line could be named.
        EXPECT_EQ(std::string(error.what()).rfind("/nonexistent/run.toml: ", 0), 0u) << error.what();
    }
}

} // namespace
} // namespace flowchamber

namespace flowchamber {
namespace {

// Returns piece repeated count times, and an empty text for a count of 0 or less.
std::string times(const std::string& piece, int count) {
    std::string text;
    for (int k = 0; k < count; ++k) text += piece;
    return text;
}

// Nesting is refused before the parser sees it (whose stack a deep config overflowed), on the
// line where it goes too deep; what a config needs, and deep-looking text inside strings, comments
// and numbers, is read as before.
TEST(RunConfigNesting, TooDeepIsRefusedOnItsLineAndStringsCommentsAndNumbersAreNotCounted) {
    struct Case {
        std::string extra; // appended to the mirror config
        std::string refusal; // empty: accepted (or refused for another reason than nesting)
    };
    const std::vector<Case> cases = {
        {"[x" + times(".x", 65) + "]\n", "line 25: the table header is nested more than 64 levels deep"},
        {"x" + times(".x", 65) + " = 1\n", "line 25: the key is nested more than 64 levels deep"},
        {"x = " + times("[", 65) + times("]", 65) + "\n", "line 25: the value is nested more than 64 levels deep"},
        {"x = " + times("{a = ", 40) + "{b.c" + times(".d", 30) + " = 1}" + times("}", 40) + "\n", "line 25: the key is nested"},
        {"x = [\n" + times("[\n", 70) + times("]\n", 70) + "]\n", "line 89: the value is nested"},
        {"[x" + times(".x", 50000) + "]\n", "nested more than 64 levels deep"},
        // Not nesting: dots and brackets in strings, comments and numbers.
        {"x = \"" + times("[{.", 1000) + "\"\n", ""},
        {"x = '''\n" + times("[[[[...", 1000) + "\n'''\n", ""},
        {"# " + times("[.", 1000) + "\n", ""},
        {"x = [" + times("1.5, ", 1000) + "2.5]\n", ""},
        {"\"" + times("a.", 100) + "\" = 1\n", ""},
    };
    for (const Case& c : cases) {
        // Some of the texts run to many thousands of characters, so the trace shows just the
        // beginning.
        SCOPED_TRACE(c.extra.substr(0, 60));
        // Stays empty when the config is accepted. That satisfies the cases without a refusal and
        // fails those that expect one.
        std::string message;
        try {
            (void)readRunConfig(mirrorText + c.extra, "deep.toml");
        } catch (const ConfigError& error) {
            message = error.what();
        }
        if (c.refusal.empty()) {
            // The appended key x falls into [sweep], where it is unknown, so most of these texts
            // are still refused. Only a complaint about nesting would be wrong here.
            EXPECT_EQ(message.find("nested"), std::string::npos) << message;
        } else {
            EXPECT_EQ(message.rfind("deep.toml ", 0), 0u) << message;
            EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
        }
    }
}

// What the dialogue refuses, a config is refused for too, naming the key.
TEST(RunConfigReader, StepCountsBeyondTheCounterAreRefusedAsTheDialogueRefusesThem) {
    // Both numbers are finite and positive, so neither is out of range by itself; the refusal
    // comes from the number of steps they lead to. It names total_time_s even when the viscosity
    // was the value changed.
    for (const auto& [line, replacement] : std::vector<std::pair<std::string, std::string>>{
             {"total_time_s = 300", "total_time_s = 1e300"}, {"viscosity_cp = 1.0", "viscosity_cp = 1e-300"}}) {
        SCOPED_TRACE(replacement);
        try {
            (void)readRunConfig(edited(mirrorText, line, replacement), "steps.toml");
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.key, "[run] total_time_s") << error.what();
            EXPECT_NE(std::string(error.what()).find("more than 2147483646 steps"), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace flowchamber

namespace flowchamber {
namespace {

// Each kind of [run] key refuses with its own advice, word for word: the words users and the
// guides quote, which the reader's table of keys must keep.
TEST(RunConfigReader, RunKeysRefuseWithTheirOwnAdvice) {
    // The bounds follow from the grids: 15 points have 14 intervals, not a multiple of 10, so they
    // miss the tenths of x*. Finest grids double their intervals from 40 to 80, 160 and 320, which
    // admits 41, 81, 161 and 321 but not 45. Values in a list are counted from 1 in messages, so
    // 0.55 in [0.5, 0.55] is value 2.
    const struct {
        const char* line; // added after total_time_s = 300, so on line 22
        const char* problem;
    } cases[] = {
        {"times_s = [60, 301]", "value 2 (301 s) lies beyond the total time of 300 s; give times up to total_time_s"},
        {"times_s = 60", "is a whole number; give a list of numbers in brackets, e.g. [1, 2]"},
        {"times_s = [-1]", "-1 is not allowed; give a finite number of 0 or more"},
        {"positions = [0.5, 0.55]", "value 2 (0.55) is not on the grid; give positions x* of 0, 0.1, 0.2 ... 1"},
        {"coupling_steps = \"fast\"", "\"fast\" is not allowed; give \"auto\" or a whole number from 1"},
        {"coupling_steps = 0", "0 is not allowed; give a whole number from 1 to 65536"},
        {"coupling_steps = 1.5", "is a number; give \"auto\" or a whole number from 1 to 65536"},
        {"coupling_tolerance = 0", "0 is not allowed; give a finite number greater than 0"},
        {"coupling_tolerance = \"small\"", "is a text; give a finite number greater than 0"},
        {"max_coupling_steps = 1", "1 is not allowed; give a whole number from 2 to 65536"},
        {"max_coupling_steps = 2.5", "is a number; give a whole number from 2 to 65536"},
        {"grid_points = \"fine\"", "\"fine\" is not allowed; give \"auto\" or 11, 21, 31 ... points"},
        {"grid_points = 15",
         "15 points do not hold the positions x* = 0, 0.1 ... 1; give 11, 21, 31 ... (a multiple of 10, plus 1) or \"auto\""},
        {"grid_points = 6", "6 is not allowed; give a whole number from 11 to 100001"},
        {"grid_points = 21.0", "is a number; give \"auto\" or 11, 21, 31 ... points"},
        {"grid_tolerance = -1", "-1 is not allowed; give a finite number greater than 0"},
        {"max_grid_points = 21", "21 is not allowed; give a whole number from 41 to 100001"},
        {"max_grid_points = 45", "45 is not a grid of the chamber; give 41, 81, 161, 321 ... points"},
        {"engine = \"rk4\"", "\"rk4\" is not allowed; give \"exact\" or \"ida\""},
        {"engine = 1", "is a whole number; give \"exact\" or \"ida\""},
        {"arithmetic = \"quick\"", "\"quick\" is not allowed; give \"exact\" or \"fast\""},
        {"arithmetic = true", "is true or false; give \"exact\" or \"fast\""},
        {"total_time = 300", "is not a key of [run]; check its spelling or remove it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The replacement repeats total_time_s = 300 because edited overwrites the line it finds;
        // without it the required total time would be missing too.
        const std::string text = edited(mirrorText, "total_time_s = 300", std::string("total_time_s = 300\n") + c.line);
        try {
            (void)readRunConfig(text, "run.toml");
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            // The key is whatever stands before the first space, so each line in the table needs a
            // space before its equals sign: "times_s = [-1]" gives "[run] times_s".
            const std::string key = "[run] " + std::string(c.line).substr(0, std::string(c.line).find(' '));
            // A list's value is named after the key: "[run] times_s value 1".
            EXPECT_TRUE(error.key == key || error.key.starts_with(key + " value ")) << error.key;
            EXPECT_EQ(error.line, 22);
            const std::string message = error.what();
            // The advice must be the end of the message, so words added after it fail the test as
            // much as changed ones.
            EXPECT_TRUE(message.ends_with(c.problem)) << message;
        }
    }
}

} // namespace
} // namespace flowchamber
