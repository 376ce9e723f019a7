// From tracks to constants: counts of rolling and adherent cells drawn from a model run with known
// constants are turned into tracks, flowchamber-count counts them back exactly, and flowchamber-fit
// reads its output unchanged and recovers the constants behind them.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <iostream>
#include <map>
#include <string>
#include <tuple>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <flowchamber/fitting/measurements.hpp>
#include <flowchamber/fitting/synthetic.hpp>
#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/testing/files.hpp>
#include <flowchamber/testing/run_binary.hpp>

#include "../fit/fit_fixtures.hpp"
#include "synthetic_tracks.hpp"

namespace flowchamber::counting {
namespace {

using flowchamber::testing::readBytes;
using flowchamber::testing::writeBytes;

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double u2(double shearStressDyn) { return (4.25 + 0.35 / 2.0) * (shearStressDyn * 0.1 / 1e-3); }

TEST(CountEndToEnd, CountsOfTracksFromAModelRunAreFittedBackToItsConstants) {
    // Poisson counts on three fields of 0.45 mm^2 at the centre, six times over 300 s, at 1, 2 and
    // 4 dyn/cm^2, from Theta_fr 20 /m and Theta_ra 100 /m (the dialogue's model: 11 points, one
    // exchange per time step, as the fit below computes it).
    const Conditions truth = fit::testing::knownRun(300.0);
    const fit::SyntheticDesign design = fit::testing::countDesign(3);
    const fit::MeasurementSet counts = fit::synthesizeMeasurements(truth, design);

    // A field per flow condition and replicate, its cells at each counting time.
    using Key = std::tuple<std::size_t, std::string, double, int>; // condition, replicate, time, state
    std::map<Key, double> expected;
    std::map<std::pair<std::size_t, std::string>, std::map<double, testing::CellsAt>> fields;
    for (const fit::Measurement& m : counts.rows) {
        testing::CellsAt& at = fields[{m.condition, m.replicate}][m.time];
        at.time = m.time;
        at.free = 2;
        (m.state == CellState::rolling ? at.rolling : at.adherent) = static_cast<int>(*m.count);
        expected[{m.condition, m.replicate, m.time, static_cast<int>(m.state)}] = *m.count;
    }
    flowchamber::testing::WorkingFolder folder("count-e2e");
    folder.seedExampleData();
    std::string toml = "data_file = \"DATA.TXT\"\n[flow]\nrolling_velocity_um_per_s = 5\n"
                       "inlet_concentration_million_per_ml = 1\n[count]\ntimes_s = [";
    for (std::size_t k = 0; k < design.times.size(); ++k) toml += (k ? ", " : "") + std::to_string(design.times[k]);
    toml += "]\n";
    std::uint64_t seed = 11;
    for (const auto& [field, cells] : fields) {
        const double tau = *design.conditions[field.first][static_cast<std::size_t>(fit::FlowVariable::shearStress)];
        testing::Motion motion;
        motion.freeSpeedUmPerS = u2(tau);
        std::vector<testing::CellsAt> list;
        for (const auto& [time, at] : cells) list.push_back(at);
        const std::string name = "c" + std::to_string(field.first) + "r" + field.second;
        writeBytes(folder.path() / (name + ".csv"), testing::syntheticSpotsCsv(list, motion, ++seed));
        toml += "[[field]]\nname = \"" + name + "\"\ntracks = \"" + name + ".csv\"\nx_star = 0.5\narea_mm2 = 0.45\nreplicate = \"" +
                field.second + "\"\nshear_stress_dyn_per_cm2 = " + std::to_string(tau) + "\n";
    }
    writeBytes(folder.path() / "FIELDS.toml", toml);
    const std::string dir = "'" + folder.path().string() + "/";
    ASSERT_EQ(run("'" FLOWCHAMBER_COUNT_BINARY "' " + dir + "FIELDS.toml' --out " + dir + "counts.csv' --tracks-out " + dir +
                  "tracks.csv' --picture " + dir + "counts.svg' > " + dir + "screen.out' 2> " + dir + "errors.out'"),
              0)
        << readBytes(folder.path() / "errors.out");
    EXPECT_EQ(readBytes(folder.path() / "errors.out"), "");
    EXPECT_NE(readBytes(folder.path() / "screen.out").find("wrote "), std::string::npos);
    EXPECT_NE(readBytes(folder.path() / "counts.svg").find("</svg>"), std::string::npos);

    // Counted back exactly, row for row, zero counts written.
    const fit::MeasurementSet counted =
        fit::readMeasurementsFile((folder.path() / "counts.csv").string(), fit::MeasurementRules{300.0, false});
    ASSERT_EQ(counted.rows.size(), counts.rows.size());
    ASSERT_EQ(counted.conditions.size(), 3u);
    for (const fit::Measurement& m : counted.rows) {
        const double tau = *counted.conditions[m.condition][static_cast<std::size_t>(fit::FlowVariable::shearStress)];
        std::size_t condition = 0;
        while (std::abs(*design.conditions[condition][0] - tau) > 1e-9) ++condition;
        const auto found = expected.find({condition, m.replicate, m.time, static_cast<int>(m.state)});
        ASSERT_NE(found, expected.end()) << "line " << m.line;
        EXPECT_EQ(*m.count, found->second) << "line " << m.line;
        EXPECT_DOUBLE_EQ(m.area, 0.0045);
    }

    // flowchamber-fit takes the file as it stands and finds the constants that made the counts.
    writeBytes(folder.path() / "fit.toml",
               "data_file = \"DATA.TXT\"\n[flow]\nshear_stress_dyn_per_cm2 = 2\nrolling_velocity_um_per_s = 5\n"
               "inlet_concentration_million_per_ml = 1\n[rates]\ntheta_fr_per_m = 40\ntheta_ra_per_m = 30\n"
               "theta_cc = 0.002\ntheta_ar_per_s = 0.01\ntheta_rf_per_m = 20\n[run]\ntotal_time_s = 300\n"
               "grid_points = 11\ncoupling_steps = 1\n[fit]\nfree = [\"theta_fr_per_m\", \"theta_ra_per_m\"]\n"
               "likelihood = \"poisson\"\nstarts = 4\n");
    ASSERT_EQ(run("'" FLOWCHAMBER_FIT_BINARY "' " + dir + "fit.toml' " + dir + "counts.csv' --out-prefix " + dir + "fit' > " +
                  dir + "fit.out' 2> " + dir + "fit.err'"),
              0)
        << readBytes(folder.path() / "fit.err");
    const nlohmann::json result = nlohmann::json::parse(readBytes(folder.path() / "fit.fit.json"));
    EXPECT_EQ(result["status"], "ok");
    for (const auto& [key, value] : {std::pair<std::string, double>{"theta_fr_per_m", 20.0}, {"theta_ra_per_m", 100.0}}) {
        const nlohmann::json& p = result["parameters"][key];
        std::cout << key << ": truth " << value << ", estimate " << p["estimate"].get<double>() << ", 95 % interval ["
                  << p["ci95"][0].get<double>() << ", " << p["ci95"][1].get<double>() << "]\n";
        EXPECT_TRUE(p["identifiable"].get<bool>()) << key;
        EXPECT_LE(p["ci95"][0].get<double>(), value) << key;
        EXPECT_GE(p["ci95"][1].get<double>(), value) << key;
    }
}

struct ProgramStop {
    const char* name;
    std::string spots;     // the field's tracks file; empty: none written
    std::string arguments; // after FIELDS.toml
    int status;
    std::string expected; // the start of the one line, after the folder
};
void PrintTo(const ProgramStop& s, std::ostream* out) { *out << s.name; }

class CountProgramStops : public ::testing::TestWithParam<ProgramStop> {};

TEST_P(CountProgramStops, WithOneLineAndAStatus) {
    const ProgramStop& c = GetParam();
    flowchamber::testing::WorkingFolder folder(std::string("count-stop-") + c.name);
    folder.seedExampleData();
    writeBytes(folder.path() / "FIELDS.toml", "data_file = \"DATA.TXT\"\n[flow]\nshear_stress_dyn_per_cm2 = 2\n[count]\n"
                                              "times_s = [5]\n[[field]]\ntracks = \"a.csv\"\nx_star = 0.5\n");
    if (!c.spots.empty()) writeBytes(folder.path() / "a.csv", c.spots);
    const std::string dir = "'" + folder.path().string() + "/";
    const int status = run("cd " + dir + "' && '" FLOWCHAMBER_COUNT_BINARY "' FIELDS.toml " + c.arguments +
                           " > screen.out 2> errors.out");
    EXPECT_EQ(status, c.status);
    const std::string errors = readBytes(folder.path() / "errors.out");
    EXPECT_EQ(errors.rfind("flowchamber-count: " + c.expected, 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    // On a terminal the two streams share the screen: the stop must start a line of its own, not
    // follow the "reading ..." of the field that failed.
    const std::string screen = readBytes(folder.path() / "screen.out");
    EXPECT_TRUE(screen.empty() || screen.back() == '\n') << screen;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "FIELDS.counts.csv"));
}

const std::string keys = "LABEL,ID,TRACK_ID,POSITION_X,POSITION_Y,POSITION_T\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, CountProgramStops,
    ::testing::Values(
        ProgramStop{"tracks_file_missing", "", "", 1, "a.csv: cannot be opened"},
        ProgramStop{"spots_table_cut", keys + ",,,(micron),(micron),(sec)\na,0,0,1,2,0\nb,1,0,1", "", 1,
                    "a.csv line 4: has 4 fields where the keys line has 6"},
        ProgramStop{"wrong_columns", "LABEL,ID,TRACK_ID,POSITION_X,POSITION_T\n,,,(micron),(sec)\na,0,0,1,0\n", "", 1,
                    "a.csv line 1: has no column POSITION_Y"},
        ProgramStop{"pixels_without_calibration", keys + ",,,(pixel),(pixel),(sec)\na,0,0,1,2,0\n", "", 1,
                    "a.csv (units line), column POSITION_X: positions are in pixels"},
        ProgramStop{"no_area", keys + ",,,(micron),(micron),(sec)\na,0,0,1,2,0\na,1,0,1,2,9\n", "", 1,
                    "FIELDS.toml line 7: [field 1] area_mm2: is missing"},
        ProgramStop{"unknown_option", "", "--pictures p.svg", 2, "unknown option --pictures"},
        ProgramStop{"output_folder_missing", keys + ",,,(micron),(micron),(sec)\na,0,0,1,2,0\n", "--out nowhere/c.csv", 1,
                    "the folder nowhere of the counts nowhere/c.csv does not exist; create it or give another --out"},
        ProgramStop{"output_over_an_input", keys + ",,,(micron),(micron),(sec)\na,0,0,1,2,0\n", "--tracks-out a.csv", 1,
                    "a.csv would be written over the tracks file a.csv; give another --tracks-out"}),
    [](const ::testing::TestParamInfo<ProgramStop>& info) { return std::string(info.param.name); });

TEST(CountProgram, HelpAndVersionAreOneLookAway) {
    flowchamber::testing::WorkingFolder folder("count-help");
    const std::string dir = "'" + folder.path().string() + "/";
    ASSERT_EQ(run("'" FLOWCHAMBER_COUNT_BINARY "' --help > " + dir + "help.out'"), 0);
    const std::string help = readBytes(folder.path() / "help.out");
    EXPECT_EQ(help.rfind("Usage: flowchamber-count FIELDS.toml", 0), 0u) << help;
    for (const char* option : {"--out", "--tracks-out", "--picture", "--version", "Exit status"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    ASSERT_EQ(run("'" FLOWCHAMBER_COUNT_BINARY "' --version > " + dir + "version.out'"), 0);
    EXPECT_EQ(readBytes(folder.path() / "version.out"), "flowchamber-count " FLOWCHAMBER_PROJECT_VERSION "\n");
}

} // namespace
} // namespace flowchamber::counting
