// flowchamber-sweep over an earlier CSV of more than 8 MiB, which it drops from the page cache while
// it computes: a finished run replaces it with the bytes of a run into a new file, and a run that
// is refused on the way leaves it as it was.
#include <string>

#include <gtest/gtest.h>

#include <flowchamber/testing/run_binary.hpp>

#include "sweep_in_folder.hpp"

#include "sweep/replaced_file.hpp"

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::sweepIn;
using testing::WorkingFolder;
using testing::writeBytes;

// 30 x 30 sweep points of 10 times x 10 positions on the dialogue's grid: about 9 MB of rows.
const char* largeConfig = R"(data_file = "DATA.TXT"
[flow]
shear_stress_dyn_per_cm2 = 2
rolling_velocity_um_per_s = 5
inlet_concentration_million_per_ml = 1
[rates]
theta_cc = 0.002
theta_ar_per_s = 0.001
theta_rf_per_m = 50
[run]
total_time_s = 300
grid_points = 11
coupling_steps = 1
[sweep]
theta_fr_per_m = { first = 1, step = 1.5, count = 30 }
theta_ra_per_m = { first = 20, step = 30, count = 30 }
)";

TEST(SweepToolLargeOutput, AnEarlierLargeCsvIsReplacedByTheNewRowsOrLeftAsItWasWhenTheRunIsRefused) {
    WorkingFolder folder("sweep-large-output");
    folder.seedExampleData();
    writeBytes(folder.path() / "run.toml", largeConfig);
    ASSERT_EQ(sweepIn(folder, "run.toml --threads 2 --out fresh.csv").exitStatus, 0) << readBytes(folder.path() / "errors.out");
    const std::string fresh = readBytes(folder.path() / "fresh.csv");
    ASSERT_GT(fresh.size(), static_cast<std::size_t>(ReplacedFileDrop::from));

    // An earlier file of other rows, as large, under the name of the output.
    std::string earlier = fresh;
    for (char& c : earlier)
        if (c == '7') c = '3';
    writeBytes(folder.path() / "out.csv", earlier);
    ASSERT_EQ(sweepIn(folder, "run.toml --threads 2 --out out.csv").exitStatus, 0) << readBytes(folder.path() / "errors.out");
    EXPECT_TRUE(readBytes(folder.path() / "out.csv") == fresh);

    // Resumed, a file whose last row has another rolling density: its last sweep point is computed
    // again, found not to be the file's, and the run is refused while it computes. The file stays as
    // it was.
    std::string altered = fresh;
    std::size_t field = altered.rfind('\n', altered.size() - 2) + 1;
    for (int k = 0; k < 11; ++k) field = altered.find(',', field) + 1;
    altered[field] = altered[field] == '1' ? '2' : '1';
    writeBytes(folder.path() / "out.csv", altered);
    EXPECT_EQ(sweepIn(folder, "run.toml --threads 2 --resume --out out.csv").exitStatus, 1);
    EXPECT_NE(readBytes(folder.path() / "errors.out").find("is not the one in the file"), std::string::npos)
        << readBytes(folder.path() / "errors.out");
    EXPECT_TRUE(readBytes(folder.path() / "out.csv") == altered);
}

} // namespace
} // namespace flowchamber
