// flowchamber-sweep --format netcdf as users start it, for a sweep and for a merge (also under the
// sanitizers, which the Python test that reads the files back does not run under): both files are
// netCDF-4 (HDF5), written under their names only when whole; their values are held against the
// CSV by python/tests/test_netcdf.py.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <flowchamber/testing/run_binary.hpp>

#include "sweep_in_folder.hpp"

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::sweepIn;
using testing::WorkingFolder;
using testing::writeBytes;

TEST(SweepNetcdf, ASweepAndTheMergeOfItsSharesAreWrittenAsNetcdf4) {
    WorkingFolder folder("sweep-netcdf");
    folder.seedExampleData();
    std::filesystem::copy_file(std::filesystem::path(FLOWCHAMBER_SOURCE_DIR) / "tests/e2e/shares/run.toml", folder.path() / "run.toml");
    ASSERT_EQ(sweepIn(folder, "run.toml --format netcdf --out sweep.nc").exitStatus, 0) << readBytes(folder.path() / "errors.out");
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(sweepIn(folder, "run.toml --task " + std::to_string(k) + " --tasks 3 --out part" + std::to_string(k) + ".csv").exitStatus, 0);
    ASSERT_EQ(sweepIn(folder, "--merge part1.csv part2.csv part0.csv --format netcdf --out merged.nc").exitStatus, 0)
        << readBytes(folder.path() / "errors.out");
    const std::string sweep = readBytes(folder.path() / "sweep.nc"), merged = readBytes(folder.path() / "merged.nc");
    EXPECT_EQ(sweep.substr(0, 4), "\x89HDF");
    EXPECT_EQ(merged.substr(0, 4), "\x89HDF");
    EXPECT_GT(sweep.size(), 4000u);
    // No hidden temporary file is left beside them.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();

    // A share is refused before anything is written.
    EXPECT_EQ(sweepIn(folder, "run.toml --format netcdf --task 0 --tasks 3 --out share.nc").exitStatus, 2);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "share.nc"));
}

} // namespace
} // namespace flowchamber
