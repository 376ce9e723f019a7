// flowchamber-sweep and flowchamber-fit settle "auto" exchanges per time step and an "auto" grid by
// one rule: for the same run and constants, the fit's JSON names the count and the grid that the
// sweep's CSV shows. The fit is
// given the sweep's own densities as its measurements, at every time, position and state of the
// sweep's rows, so that both tools measure the settling on the same values.
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/testing/run_binary.hpp>

#include "sweep_in_folder.hpp"

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::runIn;
using testing::WorkingFolder;
using testing::writeBytes;

using testing::csvFields;

// Finds a column by its exact header name, so the test does not depend on the order of the CSV's
// columns. A missing name records a failure without stopping the test, and the 0 returned then
// only keeps the caller's index usable.
std::size_t columnOf(const std::vector<std::string>& header, const std::string& name) {
    for (std::size_t k = 0; k < header.size(); ++k)
        if (header[k] == name) return k;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

TEST(CouplingAgreement, FitAndSweepSettleOnTheSameExchangesAndGrid) {
    // The grid text is pasted unchanged into the TOML, so "auto" brings its own quotes while 11
    // stays a bare number.
    const struct {
        double Theta_fr; // /m
        double transmigration; // s; 0: none
        const char* grid;
    } cases[] = {{20.0, 0.0, "11"}, {400.0, 0.0, "\"auto\""}, {150.0, 200.0, "\"auto\""}};
    // Gathers one entry per case, for the check after the loop that the cases did not all settle
    // alike.
    std::set<std::string> counts;
    for (const auto& c : cases) {
        SCOPED_TRACE("Theta_fr " + std::to_string(c.Theta_fr) + ", transmigration " + std::to_string(c.transmigration));
        WorkingFolder folder("coupling");
        folder.seedExampleData();
        // The order matters: a TOML key belongs to the table header above it, so the optional
        // transmigration_time_s has to come before [run] to land in [rates].
        const std::string run = "data_file = \"DATA.TXT\"\n[flow]\nshear_stress_dyn_per_cm2 = 2.0\n"
                                "rolling_velocity_um_per_s = 5.0\ninlet_concentration_million_per_ml = 1.0\n"
                                "[rates]\ntheta_fr_per_m = " + std::to_string(c.Theta_fr) +
                                "\ntheta_ra_per_m = 100\ntheta_cc = 0.002\ntheta_ar_per_s = 0.001\ntheta_rf_per_m = 50\n" +
                                (c.transmigration > 0.0 ? "transmigration_time_s = " + std::to_string(c.transmigration) + "\n" : "") +
                                "[run]\ngrid_points = " + c.grid + "\ntotal_time_s = 300\ntimes_s = [60, 150, 300]\npositions = [0.2, 0.5, 0.8]\n"
                                "coupling_steps = \"auto\"\n";
        writeBytes(folder.path() / "sweep.toml", run);
        // Both tools get the same run text; the fit's file only adds its own table at the end.
        writeBytes(folder.path() / "fit.toml", run + "[fit]\nfree = [\"theta_ra_per_m\"]\nstarts = 1\n");
        ASSERT_EQ(runIn(folder, "'" FLOWCHAMBER_SWEEP_BINARY "' sweep.toml --out sweep.csv --threads 1").exitStatus, 0)
            << readBytes(folder.path() / "errors.out");

        // The sweep's rows as the fit's measurements.
        std::istringstream csv(readBytes(folder.path() / "sweep.csv"));
        std::string line;
        // Skips the leading # lines and leaves the header row in line.
        do std::getline(csv, line);
        while (line.starts_with("#"));
        const std::vector<std::string> header = csvFields(line);
        std::string measurements = "time_s,x_star,state,density_cells_per_cm2\n";
        std::set<std::string> sweepCounts;
        std::size_t rows = 0;
        while (std::getline(csv, line)) {
            if (line.empty() || line.starts_with("#")) continue;
            const std::vector<std::string> f = csvFields(line);
            ++rows;
            // Worded exactly as fitCount below, so that count and grid are compared together as
            // one string.
            sweepCounts.insert(f[columnOf(header, "coupling_steps")] + " exchanges on " + f[columnOf(header, "grid_points")] +
                               " points");
            EXPECT_EQ(f[columnOf(header, "flags")], "");
            for (const std::string state : {"rolling", "adherent", "transmigrated"}) {
                const std::string value = f[columnOf(header, state + "_cells_per_cm2")];
                if (value.empty()) continue; // no transmigration
                // One sweep row becomes one measurement row per state: nine rows give 27
                // measurements, or 18 where the transmigrated column is empty.
                measurements += f[columnOf(header, "time_s")] + "," + f[columnOf(header, "x_star")] + "," + state + "," +
                                value + "\n";
            }
        }
        // Three times by three positions at a single sweep point.
        ASSERT_EQ(rows, 9u);
        ASSERT_EQ(sweepCounts.size(), 1u) << "one sweep point, one count";
        writeBytes(folder.path() / "measured.csv", measurements);

        ASSERT_EQ(runIn(folder, "'" FLOWCHAMBER_FIT_BINARY "' fit.toml measured.csv --threads 1").exitStatus, 0)
            << readBytes(folder.path() / "errors.out");
        const std::string json = readBytes(folder.path() / "measured.fit.json");
        std::smatch found;
        // The dot does not match a line break, so the pattern needs both keys on one line of the
        // JSON, coupling_steps first. Only digits match, so an unresolved "auto" would fail here.
        ASSERT_TRUE(std::regex_search(json, found, std::regex("\"coupling_steps\": ([0-9]+).*\"grid_points\": ([0-9]+)"))) << json;
        const std::string fitCount = found[1].str() + " exchanges on " + found[2].str() + " points";
        EXPECT_EQ(fitCount, *sweepCounts.begin()) << json;
        counts.insert(fitCount);
    }
    // Agreement would prove little if every case gave the same answer. An entry holds both
    // numbers, so a difference in either the exchanges or the grid is enough.
    EXPECT_GT(counts.size(), 1u) << "the cases should need different refinements";
}

} // namespace
} // namespace flowchamber
