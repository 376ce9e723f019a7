// flowchamber-sweep on one to four threads: the CSV is the same byte for byte whatever the number
// of threads, for each way a sweep point can be computed (side by side in lanes on the dialogue's
// grid, one at a time on a finer fixed grid, the refined default, the fast arithmetic), on a sweep
// whose points do not fill whole blocks of lanes and whose flow conditions change inside a block.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/testing/run_binary.hpp>

#include "sweep_in_folder.hpp"

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::sweepIn;
using testing::WorkingFolder;
using testing::writeBytes;

// 2 x 2 x 11 = 44 sweep points: five blocks of eight and a short one, the shear stress changing
// every 22 points, in the middle of a block.
std::string configWith(const std::string& run) {
    return R"(data_file = "DATA.TXT"
[flow]
rolling_velocity_um_per_s = 5.0
inlet_concentration_million_per_ml = 1.0
[rates]
theta_cc = 0.002
theta_ar_per_s = 0.001
theta_rf_per_m = 50
transmigration_time_s = 600
[run]
total_time_s = 120
times_s = [30, 60, 120]
)" + run + R"(
[sweep]
shear_stress_dyn_per_cm2 = [1, 4]
theta_ra_per_m = [100, 900]
theta_fr_per_m = { first = 5, step = 9, count = 11 }
)";
}

struct Way {
    const char* name;
    const char* run;       // lines of [run]
    const char* arguments; // given to each run
};

// Named in a failure's line by its name, not by its bytes.
void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

class SweepToolThreads : public ::testing::TestWithParam<Way> {};

TEST_P(SweepToolThreads, TheCsvOnTwoThreeAndFourThreadsIsTheOneOfOneThreadByteForByte) {
    const Way& way = GetParam();
    WorkingFolder folder(std::string("sweep-threads-") + way.name);
    folder.seedExampleData();
    writeBytes(folder.path() / "run.toml", configWith(way.run));
    ASSERT_EQ(sweepIn(folder, std::string("run.toml --threads 1 --out one.csv ") + way.arguments).exitStatus, 0)
        << readBytes(folder.path() / "errors.out");
    const std::string one = readBytes(folder.path() / "one.csv");
    // The header and 44 points of 3 times x 10 positions.
    ASSERT_EQ(static_cast<std::size_t>(std::count(one.begin(), one.end(), '\n')), 1u + 44u * 30u);
    for (const int threads : {2, 3, 4}) {
        const std::string out = std::to_string(threads) + ".csv";
        ASSERT_EQ(sweepIn(folder, "run.toml --threads " + std::to_string(threads) + " --out " + out + " " + way.arguments).exitStatus, 0)
            << readBytes(folder.path() / "errors.out");
        EXPECT_TRUE(readBytes(folder.path() / out) == one) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachWayOfComputingAPoint, SweepToolThreads,
    ::testing::Values(Way{"lanes", "grid_points = 11\ncoupling_steps = 1", ""},
                      Way{"fastMathLanes", "grid_points = 11\ncoupling_steps = 1", "--fast-math"},
                      Way{"fixedFineGrid", "grid_points = 21\ncoupling_steps = 2", ""},
                      Way{"refinedDefault", "", ""}),
    [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

} // namespace
} // namespace flowchamber
