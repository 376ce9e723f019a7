// Counting on tracks made from known states: the counts are exactly those states; the rule's
// defaults come from the chamber and the field's flow; FIELDS.toml's faults are one line each.
#include <cmath>
#include <cstdint>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/counting/counting.hpp>
#include <flowchamber/runconfig/config_error.hpp>
#include <flowchamber/testing/example_chamber.hpp>

#include "synthetic_tracks.hpp"

namespace flowchamber::counting {
namespace {

using testing::CellsAt;

std::string fieldsToml(const std::string& flow, const std::string& count, const std::string& fields) {
    return std::string(flowchamber::testing::exampleChamberToml) + "[flow]\n" + flow + "[count]\n" + count + fields;
}

const std::string oneField = "[[field]]\ntracks = \"a.csv\"\nx_star = 0.5\narea_mm2 = 0.45\n";

// The speed of a free cell in the contact band, worked out here: (a + lm/2) times the shear rate,
// the stress in Pa over the viscosity in Pa s, in um/s.
double u2(double shearStressDyn) { return (4.25 + 0.35 / 2.0) * (shearStressDyn * 0.1 / 1e-3); }

struct KnownCase {
    const char* name;
    std::vector<CellsAt> cells;
    double shearStress;
    double frameS;
};
void PrintTo(const KnownCase& c, std::ostream* out) { *out << c.name; }

class KnownStates : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownStates, GiveExactlyTheKnownCounts) {
    const KnownCase& c = GetParam();
    std::string times;
    for (const CellsAt& at : c.cells) times += (times.empty() ? "" : ", ") + std::to_string(at.time);
    const CountPlan plan = readCountPlan(
        fieldsToml("shear_stress_dyn_per_cm2 = " + std::to_string(c.shearStress) + "\n", "times_s = [" + times + "]\n", oneField),
        "FIELDS.toml");
    testing::Motion motion;
    motion.frameS = c.frameS;
    motion.freeSpeedUmPerS = u2(c.shearStress);
    std::vector<tracks::TrackSet> sets = {
        tracks::readTrackTexts({{"a.csv", testing::syntheticSpotsCsv(c.cells, motion, 7)}}, {})};
    const CountResult result = countTracks(plan, sets);
    ASSERT_EQ(result.fields.size(), 1u);
    const std::vector<FieldCount>& counts = result.fields[0].counts;
    ASSERT_EQ(counts.size(), c.cells.size());
    for (std::size_t k = 0; k < counts.size(); ++k) {
        SCOPED_TRACE("at " + std::to_string(c.cells[k].time) + " s");
        EXPECT_EQ(counts[k].rolling, static_cast<std::size_t>(c.cells[k].rolling));
        EXPECT_EQ(counts[k].adherent, static_cast<std::size_t>(c.cells[k].adherent));
        EXPECT_EQ(counts[k].free, static_cast<std::size_t>(c.cells[k].free));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, KnownStates,
    ::testing::Values(KnownCase{"few_cells_of_each_state", {{60, 3, 2, 4}, {120, 5, 4, 2}}, 2.0, 0.5},
                      KnownCase{"many_cells_slow_frames", {{60, 40, 25, 10}, {100, 12, 60, 3}, {150, 0, 0, 5}}, 2.0, 1.0},
                      KnownCase{"empty_times_counted_as_zero", {{60, 0, 0, 0}, {120, 2, 0, 0}, {180, 0, 3, 0}}, 1.0, 0.5},
                      KnownCase{"high_shear", {{40, 7, 7, 7}, {90, 1, 9, 0}}, 4.0, 0.25}),
    [](const ::testing::TestParamInfo<KnownCase>& info) { return std::string(info.param.name); });

TEST(CountPlan, DefaultsComeFromTheChamberAndEachFieldsFlow) {
    const CountPlan plan = readCountPlan(
        fieldsToml("shear_stress_dyn_per_cm2 = 2.0\n", "times_s = [60]\n",
                   oneField + "[[field]]\nname = \"B\"\ntracks = [\"b_spots.csv\", \"b_edges.csv\"]\nx_cm = 1.6\n"
                              "flow_rate_ml_per_min = 1.0\nwindow_s = 6\nreplicate = \"r2\"\n"),
        "/data/run/FIELDS.toml");
    ASSERT_EQ(plan.fields.size(), 2u);
    const FieldOfView& a = plan.fields[0];
    EXPECT_EQ(a.name, "field 1");
    EXPECT_EQ(a.replicate, "field 1");
    EXPECT_EQ(a.trackFiles, std::vector<std::string>{"/data/run/a.csv"});
    EXPECT_DOUBLE_EQ(a.rule.windowS, 10.0);
    EXPECT_NEAR(a.rule.adherentDisplacementUm, 4.25, 1e-12);
    EXPECT_NEAR(a.rule.rollingSpeedMaxUmPerS, u2(2.0) / 2.0, 1e-6 * u2(2.0));
    const FieldOfView& b = plan.fields[1];
    EXPECT_EQ(b.name, "B");
    EXPECT_EQ(b.replicate, "r2");
    EXPECT_EQ(b.trackFiles.size(), 2u);
    // 1.6 cm from the inlet of a 2 cm chamber.
    EXPECT_DOUBLE_EQ(b.xStar, 0.8);
    // 1 ml/min through 254 um by 1 cm: 6 mu Q / (w h^2) in CGS units (the width through the
    // dialogue's single-precision centimetre, 2e-8).
    const double h = 2.0 * 0.005 * 2.54, tau = 6.0 * 0.01 * (1.0 / 60.0) / (1.0 * h * h);
    EXPECT_NEAR(b.shearStress, tau, 1e-7 * tau);
    ASSERT_TRUE(b.flowRate);
    EXPECT_NEAR(b.rule.rollingSpeedMaxUmPerS, u2(tau) / 2.0, 1e-6 * u2(tau));
    EXPECT_DOUBLE_EQ(b.rule.windowS, 6.0);
}

struct PlanRefusal {
    const char* name;
    std::string text;
    std::string expected; // the start of the line
};
void PrintTo(const PlanRefusal& r, std::ostream* out) { *out << r.name; }

std::vector<PlanRefusal> planRefusals() {
    const std::string flow = "shear_stress_dyn_per_cm2 = 2.0\n";
    const std::string times = "times_s = [60, 120]\n";
    return {
        {"no_count_table", std::string(flowchamber::testing::exampleChamberToml) + "[flow]\n" + flow + oneField,
         "F.toml: [count]: is missing"},
        {"times_not_rising", fieldsToml(flow, "times_s = [120, 60]\n", oneField), "F.toml line 14: [count] times_s: the times must rise"},
        {"no_field", fieldsToml(flow, times, ""), "F.toml: [[field]]: is missing"},
        {"field_without_tracks", fieldsToml(flow, times, "[[field]]\nx_star = 0.5\n"), "F.toml: [field 1] tracks: is missing"},
        {"position_off_the_grid", fieldsToml(flow, times, "[[field]]\ntracks = \"a.csv\"\nx_star = 0.45\n"),
         "F.toml line 17: [field 1] x_star: x* = 0.45, not one of the model's positions"},
        {"position_twice", fieldsToml(flow, times, "[[field]]\ntracks = \"a.csv\"\nx_star = 0.5\nx_cm = 1\n"),
         "F.toml line 17: [field 1] x_star: is given beside x_cm"},
        {"flow_rate_and_shear_stress", fieldsToml(flow, times, oneField + "shear_stress_dyn_per_cm2 = 1\nflow_rate_ml_per_min = 1\n"),
         "F.toml line 20: [field 1] flow_rate_ml_per_min: is given beside shear_stress_dyn_per_cm2"},
        {"no_shear_stress", fieldsToml("", times, oneField), "F.toml: [field 1] shear_stress_dyn_per_cm2: no shear stress"},
        {"unknown_field_key", fieldsToml(flow, times, oneField + "area_um2 = 3\n"), "F.toml line 19: [field 1] area_um2: is not a key"},
        {"rate_constants", fieldsToml(flow, times, oneField) + "[rates]\ntheta_fr_per_m = 20\n", "F.toml: [rates] theta_fr_per_m"},
        {"negative_window", fieldsToml(flow, "times_s = [60]\nwindow_s = -1\n", oneField), "F.toml line 15: [count] window_s"},
        // TOML reads [60,5, 120,5] as four whole numbers; the commas are of two kinds.
        {"times_with_decimal_commas", fieldsToml(flow, "times_s = [60,5, 120,5]\n", oneField),
         "F.toml line 14: [count] times_s: \"60,5\" has a decimal comma, which is not a decimal point here (the list reads as 4 "
         "numbers); write [60.5, 120.5], or [60, 5, 120, 5] if 4 numbers were meant"},
    };
}

class UnusableFields : public ::testing::TestWithParam<PlanRefusal> {};

TEST_P(UnusableFields, StopWithOneLineNamingTheFileTheLineAndTheKey) {
    const PlanRefusal& r = GetParam();
    try {
        (void)readCountPlan(r.text, "F.toml");
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
        const std::string line = error.what();
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.rfind(r.expected, 0), 0u) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableFields, ::testing::ValuesIn(planRefusals()),
                         [](const ::testing::TestParamInfo<PlanRefusal>& info) { return std::string(info.param.name); });

TEST(CountTracks, AFieldWithoutAnAreaIsOneLineAndTimesOutsideTheRecordingAreLeftOut) {
    const CountPlan plan = readCountPlan(
        fieldsToml("shear_stress_dyn_per_cm2 = 2.0\n", "times_s = [30, 60, 500]\n",
                   "[[field]]\ntracks = \"a.csv\"\nx_star = 0.5\nstart_time_s = 40\n"),
        "F.toml");
    const std::string csv = "track,t_s,x_um,y_um\nc,0,1,1\nc,30,1,1\n";
    try {
        (void)countTracks(plan, {tracks::readTrackTexts({{"a.csv", csv}}, {})});
        ADD_FAILURE() << "counted without an area";
    } catch (const ConfigError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("F.toml line 16: [field 1] area_mm2: is missing, and a.csv gives no image size", 0), 0u)
            << error.what();
    }
    CountPlan withArea = plan;
    withArea.fields[0].areaMm2 = 0.45;
    const CountResult result = countTracks(withArea, {tracks::readTrackTexts({{"a.csv", csv}}, {})});
    // Recorded from 40 to 70 s of flow: only 60 s is counted.
    ASSERT_EQ(result.fields[0].counts.size(), 1u);
    EXPECT_EQ(result.fields[0].counts[0].adherent, 1u);
    EXPECT_EQ(result.fields[0].timesOutside, (std::vector<double>{30, 500}));
}

// Cells that never move, their positions scattered normally by sigma in each coordinate, seen once
// a second from 0 to 130 s: a plain spots CSV.
std::string stillCellsCsv(int cells, double sigmaUm, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> scatter(0.0, sigmaUm);
    std::uniform_real_distribution<double> place(20.0, 600.0);
    std::string text = "track,t_s,x_um,y_um\n";
    for (int c = 0; c < cells; ++c) {
        const double x = place(random), y = place(random);
        for (int t = 0; t <= 130; ++t)
            text += "s" + std::to_string(c) + "," + std::to_string(t) + "," + std::to_string(x + scatter(random)) + "," +
                    std::to_string(y + scatter(random)) + "\n";
    }
    return text;
}

// A still cell whose positions scatter by 1 um has eleven positions in the default window, often
// more than a cell radius apart: the rule counts it rolling. The note names how many of the still
// tracks' judgements came out so, which for cells that never move are all their rolling counts; a
// scatter of 0.3 um, well within the limit, leaves no note.
TEST(CountTracks, StillCellsCountedRollingThroughTheirPositionsScatterAreNamed) {
    const CountPlan plan = readCountPlan(
        fieldsToml("shear_stress_dyn_per_cm2 = 2.0\n", "times_s = [20, 40, 60, 80, 100, 120]\n", oneField), "F.toml");
    for (const double sigma : {1.0, 0.3}) {
        SCOPED_TRACE("sigma " + std::to_string(sigma) + " um");
        const CountResult result =
            countTracks(plan, {tracks::readTrackTexts({{"a.csv", stillCellsCsv(50, sigma, 3)}}, {})});
        std::size_t rolling = 0, judged = 0;
        for (const FieldCount& c : result.fields[0].counts) {
            rolling += c.rolling;
            judged += c.rolling + c.adherent + c.free;
        }
        ASSERT_EQ(judged, 300u);
        std::string note;
        for (const std::string& line : ruleLines(result))
            if (line.find("came out rolling") != std::string::npos) note = line;
        if (sigma < 0.5) {
            EXPECT_EQ(rolling, 0u);
            EXPECT_EQ(note, "");
            continue;
        }
        // About three in ten at 1 um, 11 positions and a limit of 4.25 um.
        EXPECT_GT(rolling, 30u);
        EXPECT_LT(rolling, 180u);
        EXPECT_EQ(note.rfind("field 1: " + std::to_string(rolling) + " of 300 judgements of tracks whose mean speed in "
                             "the window stayed below 0.425 um/s came out rolling: their positions lie up to ",
                             0),
                  0u)
            << note;
        EXPECT_NE(note.find("raise adherent_displacement_um above that scatter"), std::string::npos) << note;
        // The note goes into the counts file with the rule.
        EXPECT_NE(measurementsCsv(result).find("# " + note + "\n"), std::string::npos);
    }
}

// Counts that cannot be written must stop the counting, not leave a measurements file without the
// field (a field of no tracks dropped would raise the mean count) or with no count at all.
TEST(CountTracks, AFieldOfNoTracksAndNoCountingTimeInAnyRecordingStopInOneLine) {
    struct Case {
        const char* name;
        std::string times;
        std::vector<std::string> files; // each field's plain spots
        std::string named;              // what the line must name
    };
    const std::string cell = "track,t_s,x_um,y_um\nc,0,1,1\nc,30,1,1\n";
    const std::string none = "track,t_s,x_um,y_um\n";
    for (const Case& c : {Case{"a field without tracks", "times_s = [10, 20]\n", {cell, none}, "b.csv"},
                          Case{"the only field without tracks", "times_s = [10, 20]\n", {none}, "a.csv"},
                          Case{"every time after the recording", "times_s = [100, 200]\n", {cell}, "times_s"},
                          Case{"every time after both recordings", "times_s = [31, 40]\n", {cell, cell}, "times_s"}}) {
        SCOPED_TRACE(c.name);
        std::string fields;
        std::vector<tracks::TrackSet> sets;
        for (std::size_t k = 0; k < c.files.size(); ++k) {
            const std::string file = std::string(1, static_cast<char>('a' + k)) + ".csv";
            fields += "[[field]]\ntracks = \"" + file + "\"\nx_star = 0.5\narea_mm2 = 0.45\n";
            sets.push_back(tracks::readTrackTexts({{file, c.files[k]}}, {}));
        }
        const CountPlan plan = readCountPlan(fieldsToml("shear_stress_dyn_per_cm2 = 2.0\n", c.times, fields), "F.toml");
        try {
            (void)countTracks(plan, sets);
            ADD_FAILURE() << "counted";
        } catch (const ConfigError& error) {
            const std::string line = error.what();
            EXPECT_EQ(line.rfind("F.toml line ", 0), 0u) << line;
            EXPECT_NE(line.find(c.named), std::string::npos) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        }
    }
}

} // namespace
} // namespace flowchamber::counting
