// A list of numbers written with decimal commas ([0,5, 1,5]) in the configs of the sweep, the fit
// and the design: TOML reads it as twice as many whole numbers, so each reader refuses it and says
// what to write. Lists whose commas are all alike stay valid.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/fitting/design.hpp>
#include <flowchamber/fitting/fit_config.hpp>
#include <flowchamber/runconfig/run_config.hpp>

namespace flowchamber::fit {
namespace {

enum class Reader { sweep, fit, design };

struct Example {
    std::string path;
    ConfigRules rules;
};

Example exampleOf(Reader reader) {
    const std::string examples = FLOWCHAMBER_SOURCE_DIR "/examples/";
    switch (reader) {
    case Reader::sweep: return {examples + "shear_sweep.toml", ConfigRules{}};
    case Reader::fit: return {examples + "fit/fit-run.toml", fitConfigRules()};
    case Reader::design: break;
    }
    return {examples + "design/design-run.toml", designConfigRules()};
}

// The example's text with the first line of `table` that starts with `start` replaced by
// `replacement` (which may span lines), and the number of that line.
std::pair<std::string, int> edited(const std::string& path, const std::string& table, const std::string& start,
                                   const std::string& replacement) {
    std::ifstream in(path);
    std::string line, text;
    int at = 0, number = 0;
    bool inTable = false;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind('[', 0) == 0) inTable = line.rfind(table, 0) == 0;
        if (at == 0 && inTable && line.rfind(start, 0) == 0) {
            at = number;
            line = replacement;
        }
        text += line + "\n";
    }
    return {text, at};
}

// Reads the config as the program of `reader` does: the run config, then its fit or design.
RunConfig read(Reader reader, const std::string& text) {
    const Example example = exampleOf(reader);
    RunConfig config = readRunConfig(text, example.path, example.rules);
    if (reader == Reader::fit) (void)fitSettingsOf(config);
    if (reader == Reader::design) (void)designSettingsOf(config);
    return config;
}

struct RefusedList {
    std::string name;
    Reader reader;
    std::string table;       // the table of the example's line that is replaced, e.g. "[design]"
    std::string line;        // the start of that line
    std::string replacement;
    int lineOffset;          // of the refused line from the replaced one
    std::string key;
    std::string words;       // a part of what the refusal says
};

void PrintTo(const RefusedList& c, std::ostream* out) { *out << c.name; }

class MixedCommasInAList : public ::testing::TestWithParam<RefusedList> {};

TEST_P(MixedCommasInAList, AreRefusedWithWhatToWriteInstead) {
    const RefusedList& c = GetParam();
    const auto [text, at] = edited(exampleOf(c.reader).path, c.table, c.line, c.replacement);
    ASSERT_NE(at, 0) << "the example has no line starting with " << c.line;
    try {
        (void)read(c.reader, text);
        ADD_FAILURE() << "accepted: " << c.replacement;
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.key, c.key) << error.what();
        EXPECT_EQ(error.line, at + c.lineOffset) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
    }
}

const std::string decimalComma = " has a decimal comma, which is not a decimal point here";

INSTANTIATE_TEST_SUITE_P(
    Readers, MixedCommasInAList,
    ::testing::Values(
        // [1,5, 2,5, 4] is five shear stresses in TOML, each one allowed: read silently before.
        RefusedList{"sweep_list", Reader::sweep, "[sweep]", "shear_stress_dyn_per_cm2 =", "shear_stress_dyn_per_cm2 = [1,5, 2,5, 4]", 0,
                    "[sweep] shear_stress_dyn_per_cm2",
                    "\"1,5\"" + decimalComma + " (the list reads as 5 numbers); write [1.5, 2.5, 4], or [1, 5, 2, 5, 4] "
                    "if 5 numbers were meant"},
        RefusedList{"sweep_run_times", Reader::sweep, "[run]", "total_time_s =", "total_time_s = 300\ntimes_s = [60, 120,5, 300]", 1,
                    "[run] times_s", "write [60, 120.5, 300], or [60, 120, 5, 300] if 4 numbers were meant"},
        RefusedList{"fit_bounds", Reader::fit, "[fit]", "bounds =",
                    "bounds = { theta_fr_per_m = [0,1, 500], theta_ra_per_m = [1, 10000], theta_ar_per_s = [1e-5, 1] }", 0,
                    "[fit] bounds.theta_fr_per_m", "\"0,1\"" + decimalComma + " (the list reads as 3 numbers); write [0.1, 500], "
                    "or [0, 1, 500] if 3 numbers were meant"},
        // Columns are counted in characters: the accented text before the list on its line
        // takes more bytes than characters.
        RefusedList{"fit_bounds_after_accented_text", Reader::fit, "[fit]", "bounds =",
                    "bounds = { theta_ra_per_m = [1, 10000], theta_ar_per_s = [1e-5, 1], \"thêta…\" = [0,1, 500] }", 0,
                    "[fit] bounds.thêta…", "write [0.1, 500], or [0, 1, 500] if 3 numbers were meant"},
        RefusedList{"design_candidates", Reader::design, "[design]", "shear_stress_dyn_per_cm2 =",
                    "shear_stress_dyn_per_cm2 = [0,5, 1, 2, 4, 8]", 0, "[design] shear_stress_dyn_per_cm2",
                    "\"0,5\"" + decimalComma + " (the list reads as 6 numbers); write [0.5, 1, 2, 4, 8], or [0, 5, 1, 2, 4, 8] "
                    "if 6 numbers were meant"},
        // The pair that touches is on the list's second line, which the refusal names.
        RefusedList{"design_times_over_two_lines", Reader::design, "[design]", "times_s =", "times_s = [60, 120,\n           180,5, 300]", 1,
                    "[design] times_s", "write [60, 120, 180.5, 300], or [60, 120, 180, 5, 300] if 5 numbers were meant"},
        // Three values that touch are no decimal: only the list of every value is offered.
        RefusedList{"design_three_touching_values", Reader::design, "[design]", "times_s =", "times_s = [60,120,180, 240, 300]", 0,
                    "[design] times_s", "write [60, 120, 180, 240, 300] if 5 numbers were meant"}),
    [](const ::testing::TestParamInfo<RefusedList>& info) { return info.param.name; });

struct ValidList {
    std::string name;
    std::string replacement;
    std::vector<double> values;
};

void PrintTo(const ValidList& c, std::ostream* out) { *out << c.name; }

class AlikeCommasInAList : public ::testing::TestWithParam<ValidList> {};

// Commas all alike are TOML's separators, whatever the spacing: the values are read as written.
TEST_P(AlikeCommasInAList, AreReadAsTheyStand) {
    const ValidList& c = GetParam();
    const auto [text, at] = edited(exampleOf(Reader::sweep).path, "[sweep]", "shear_stress_dyn_per_cm2 =", c.replacement);
    ASSERT_NE(at, 0);
    const RunConfig config = read(Reader::sweep, text);
    ASSERT_FALSE(config.sweep.empty());
    EXPECT_EQ(config.sweep.front().parameter, RunParameter::shearStress);
    EXPECT_EQ(config.sweep.front().values, c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, AlikeCommasInAList,
    ::testing::Values(ValidList{"no_spaces", "shear_stress_dyn_per_cm2 = [1,2,3]", {1.0, 2.0, 3.0}},
                      ValidList{"a_space_after_each", "shear_stress_dyn_per_cm2 = [1, 2, 3]", {1.0, 2.0, 3.0}},
                      ValidList{"decimal_points_touching", "shear_stress_dyn_per_cm2 = [0.5,1.5, 2]", {0.5, 1.5, 2.0}},
                      ValidList{"two_a_line", "shear_stress_dyn_per_cm2 = [1,2,\n  3,4]", {1.0, 2.0, 3.0, 4.0}},
                      ValidList{"a_space_before_the_comma", "shear_stress_dyn_per_cm2 = [1 ,5, 2]", {1.0, 5.0, 2.0}}),
    [](const ::testing::TestParamInfo<ValidList>& info) { return info.param.name; });

} // namespace
} // namespace flowchamber::fit
