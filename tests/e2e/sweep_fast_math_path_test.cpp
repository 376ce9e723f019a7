// Shares of the fast arithmetic carry the processor's vector path in their fingerprint: --merge
// refuses shares of different paths unless --mixed-fast-math says so, --resume refuses a share of
// another path, and shares that earlier versions wrote still merge as before.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <flowchamber/testing/run_binary.hpp>

#include "sweep_in_folder.hpp"

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::RunOutcome;
using testing::sweepIn;
using testing::WorkingFolder;
using testing::writeBytes;

const std::filesystem::path shares = std::filesystem::path(FLOWCHAMBER_SOURCE_DIR) / "tests/e2e/shares";

// The processor's path as its features give it, in the order the fast kernels' clones prefer.
std::string expectedPath() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") ? "avx512f" : __builtin_cpu_supports("fma") ? "fma" : "default";
}

// The share's first line with its vector path replaced (or taken away, as earlier versions wrote it).
std::string withPath(std::string share, const std::string& path) {
    const std::size_t dash = share.find('-', share.find("config "));
    const std::size_t comma = share.find(',', dash);
    share.replace(dash, comma - dash, path.empty() ? "" : "-" + path);
    return share;
}

TEST(SweepFastMathPath, FastSharesCarryTheVectorPathAndSharesOfOtherPathsMergeOnlyWhenAskedTo) {
    WorkingFolder folder("sweep-fast-path");
    folder.seedExampleData();
    std::filesystem::copy_file(shares / "run.toml", folder.path() / "run.toml");
    ASSERT_EQ(sweepIn(folder, "run.toml --fast-math --out fast.csv").exitStatus, 0);
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(sweepIn(folder, "run.toml --fast-math --task " + std::to_string(k) + " --tasks 3 --out f" + std::to_string(k) + ".csv")
                      .exitStatus,
                  0);
    const std::string f1 = readBytes(folder.path() / "f1.csv");
    const std::string line = f1.substr(0, f1.find('\n'));
    EXPECT_NE(line.find("-" + expectedPath() + ", sweep points 24"), std::string::npos) << line;

    const std::string other = expectedPath() == "fma" ? "avx512f" : "fma";
    struct Case {
        std::string path;
        const char* mentions;
    };
    for (const Case& c : {Case{other, "on the "}, Case{"default", "on the default vector path"},
                          Case{"", "by an earlier flowchamber-sweep, which did not record its vector path"}}) {
        SCOPED_TRACE("share 1 from path \"" + c.path + "\"");
        writeBytes(folder.path() / "from-elsewhere.csv", withPath(f1, c.path));
        const RunOutcome refused = sweepIn(folder, "--merge f0.csv from-elsewhere.csv f2.csv --out merged.csv");
        EXPECT_EQ(refused.exitStatus, 1);
        EXPECT_EQ(std::count(refused.errors.begin(), refused.errors.end(), '\n'), 1) << refused.errors;
        EXPECT_NE(refused.errors.find("from-elsewhere.csv was computed with --fast-math " + std::string(c.mentions)), std::string::npos)
            << refused.errors;
        EXPECT_NE(refused.errors.find("--mixed-fast-math"), std::string::npos) << refused.errors;
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "merged.csv"));

        const RunOutcome mixed = sweepIn(folder, "--merge f0.csv from-elsewhere.csv f2.csv --mixed-fast-math --out merged.csv");
        EXPECT_EQ(mixed.exitStatus, 0) << mixed.errors;
        EXPECT_EQ(readBytes(folder.path() / "merged.csv"), readBytes(folder.path() / "fast.csv"));
        std::filesystem::remove(folder.path() / "merged.csv");

        const RunOutcome resumed = sweepIn(folder, "run.toml --fast-math --task 1 --tasks 3 --resume --out from-elsewhere.csv");
        EXPECT_EQ(resumed.exitStatus, 1);
        EXPECT_NE(resumed.errors.find("but this processor takes the " + expectedPath() + " one"), std::string::npos) << resumed.errors;
    }

    // The flag loosens the path only: shares of another config or arithmetic stay apart.
    ASSERT_EQ(sweepIn(folder, "run.toml --task 1 --tasks 3 --out exact1.csv").exitStatus, 0);
    const RunOutcome arithmetic = sweepIn(folder, "--merge f0.csv exact1.csv f2.csv --mixed-fast-math --out merged.csv");
    EXPECT_EQ(arithmetic.exitStatus, 1);
    EXPECT_NE(arithmetic.errors.find("merge only the shares of one sweep"), std::string::npos) << arithmetic.errors;

    const RunOutcome alone = sweepIn(folder, "run.toml --mixed-fast-math --out x.csv");
    EXPECT_EQ(alone.exitStatus, 2);
    EXPECT_NE(alone.errors.find("--mixed-fast-math goes with --merge"), std::string::npos) << alone.errors;
}

// Shares written by the version before the vector path was recorded: an exact one merges with
// today's shares as it always did; a fast one only with the flag.
TEST(SweepFastMathPath, SharesOfEarlierVersionsStillMerge) {
    WorkingFolder folder("sweep-old-shares");
    folder.seedExampleData();
    std::filesystem::copy_file(shares / "run.toml", folder.path() / "run.toml");
    std::filesystem::copy_file(shares / "exact_share0_of_3.csv", folder.path() / "old0.csv");
    std::filesystem::copy_file(shares / "fast_share0_of_3.csv", folder.path() / "oldfast0.csv");
    ASSERT_EQ(sweepIn(folder, "run.toml --out whole.csv").exitStatus, 0);
    for (int k = 1; k < 3; ++k) {
        const std::string n = std::to_string(k);
        ASSERT_EQ(sweepIn(folder, "run.toml --task " + n + " --tasks 3 --out e" + n + ".csv").exitStatus, 0);
        ASSERT_EQ(sweepIn(folder, "run.toml --fast-math --task " + n + " --tasks 3 --out f" + n + ".csv").exitStatus, 0);
    }
    const RunOutcome exact = sweepIn(folder, "--merge old0.csv e1.csv e2.csv --out merged.csv");
    ASSERT_EQ(exact.exitStatus, 0) << exact.errors;
    EXPECT_EQ(readBytes(folder.path() / "merged.csv"), readBytes(folder.path() / "whole.csv"));

    EXPECT_EQ(sweepIn(folder, "--merge oldfast0.csv f1.csv f2.csv --out fastmerged.csv").exitStatus, 1);
    // Its rows are those of the build that wrote it (the fast kernels' roundings follow the
    // compiler's optimisation too), so only the merge itself is held here.
    const RunOutcome fast = sweepIn(folder, "--merge oldfast0.csv f1.csv f2.csv --mixed-fast-math --out fastmerged.csv");
    ASSERT_EQ(fast.exitStatus, 0) << fast.errors;
    const std::string merged = readBytes(folder.path() / "fastmerged.csv");
    EXPECT_EQ(std::count(merged.begin(), merged.end(), '\n'), 1 + 24 * 4);
}

} // namespace
} // namespace flowchamber
