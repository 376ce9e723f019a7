// The fast arithmetic's roundings follow how its kernels were compiled as well as the processor:
// a share of the fast arithmetic records the compiler and the options of its kernels, --merge
// refuses shares of two builds (naming both) unless --mixed-fast-math says so, --resume refuses a
// share of another build, and shares of one build, exact shares and shares that earlier versions
// wrote merge as they did.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
constexpr const char* field = ", fast kernels ";

std::string firstLine(const std::string& share) { return share.substr(0, share.find('\n')); }

// How the share says its kernels were built; empty when it does not say.
std::string kernelsOf(const std::string& share) {
    const std::string line = firstLine(share);
    const std::size_t at = line.find(field);
    return at == std::string::npos ? std::string() : line.substr(at + std::string(field).size());
}

// The share with its first line saying its kernels were built otherwise (or not saying it, as the
// versions before it was recorded wrote it).
std::string builtWith(const std::string& share, const std::string& kernels) {
    const std::size_t end = share.find('\n');
    const std::size_t at = share.find(field);
    std::string line = share.substr(0, at < end ? at : end);
    if (!kernels.empty()) line += field + kernels;
    return line + share.substr(end);
}

class SweepFastKernelBuild : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new WorkingFolder("sweep-fast-kernels");
        folder->seedExampleData();
        std::filesystem::copy_file(shares / "run.toml", folder->path() / "run.toml");
        ASSERT_EQ(sweepIn(*folder, "run.toml --fast-math --out fast.csv").exitStatus, 0);
        ASSERT_EQ(sweepIn(*folder, "run.toml --out exact.csv").exitStatus, 0);
        for (int k = 0; k < 3; ++k) {
            const std::string n = std::to_string(k);
            ASSERT_EQ(sweepIn(*folder, "run.toml --fast-math --task " + n + " --tasks 3 --out f" + n + ".csv").exitStatus, 0);
            ASSERT_EQ(sweepIn(*folder, "run.toml --task " + n + " --tasks 3 --out e" + n + ".csv").exitStatus, 0);
        }
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static WorkingFolder* folder;
};
WorkingFolder* SweepFastKernelBuild::folder = nullptr;

// The fast shares say how their kernels were built, after the sweep points that earlier versions
// read up to; the exact ones, whose roundings no build changes, say nothing of it.
TEST_F(SweepFastKernelBuild, FastSharesRecordTheBuildAndExactSharesDoNot) {
    for (int k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k);
        const std::string fast = readBytes(folder->path() / ("f" + n + ".csv"));
        const std::string exact = readBytes(folder->path() / ("e" + n + ".csv"));
        EXPECT_NE(firstLine(fast).find(", sweep points 24, fast kernels "), std::string::npos) << firstLine(fast);
        EXPECT_NE(kernelsOf(fast).find("-ffp-contract=fast"), std::string::npos) << firstLine(fast);
        EXPECT_EQ(firstLine(exact).find("kernels"), std::string::npos) << firstLine(exact);
        EXPECT_TRUE(firstLine(exact).ends_with(", sweep points 24")) << firstLine(exact);
    }
}

// This build's record changed in one respect, as another build would record it.
std::string otherOptimisation(const std::string& ours) {
    std::string other = ours;
    const std::size_t at = other.find(" -O");
    if (at == std::string::npos) return other + " -O1";
    other.replace(at, other.find(' ', at + 1) - at, other.compare(at, 4, " -O1") == 0 ? " -O3" : " -O1");
    return other;
}
std::string otherCompilerVersion(const std::string& ours) {
    const std::size_t space = ours.find(' ');
    return ours.substr(0, space) + " 1.2.3" + ours.substr(ours.find(' ', space + 1));
}
std::string otherTarget(const std::string& ours) {
    std::string other = ours;
    return other.insert(other.rfind(" -ffp-contract"), " -march=native");
}
std::string sameBuild(const std::string& ours) { return ours; }
std::string notRecorded(const std::string&) { return ""; }

struct MergeCase {
    const char* name;
    std::string (*kernels)(const std::string& ours); // how share 1 says it was built ("": not at all)
    bool mixed;                                       // --mixed-fast-math
    int status;
};

class MergeOfBuilds : public SweepFastKernelBuild, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeOfBuilds, RefusesSharesOfAnotherBuildNamingBothAndMergesTheRest) {
    const MergeCase& c = GetParam();
    const std::string f1 = readBytes(folder->path() / "f1.csv");
    const std::string ours = kernelsOf(f1);
    const std::string theirs = c.kernels(ours);
    writeBytes(folder->path() / "from-elsewhere.csv", builtWith(f1, theirs));
    std::filesystem::remove(folder->path() / "merged.csv");
    const RunOutcome merged = sweepIn(*folder, std::string("--merge f0.csv from-elsewhere.csv f2.csv --out merged.csv") +
                                                   (c.mixed ? " --mixed-fast-math" : ""));
    EXPECT_EQ(merged.exitStatus, c.status) << merged.errors;
    if (c.status == 0) {
        EXPECT_EQ(readBytes(folder->path() / "merged.csv"), readBytes(folder->path() / "fast.csv"));
        return;
    }
    ASSERT_NE(theirs, ours);
    const std::string says = theirs.empty() ? "by an earlier flowchamber-sweep, which did not record how its fast kernels were built"
                                            : "by fast kernels built with " + theirs;
    EXPECT_EQ(std::count(merged.errors.begin(), merged.errors.end(), '\n'), 1) << merged.errors;
    EXPECT_NE(merged.errors.find("from-elsewhere.csv was computed " + says + ", f0.csv by fast kernels built with " + ours +
                                 ": their last digits differ"),
              std::string::npos)
        << merged.errors;
    EXPECT_NE(merged.errors.find("--mixed-fast-math"), std::string::npos) << merged.errors;
    EXPECT_FALSE(std::filesystem::exists(folder->path() / "merged.csv"));

    // Nor is it resumed by this build, whose last point would round otherwise.
    const RunOutcome resumed = sweepIn(*folder, "run.toml --fast-math --task 1 --tasks 3 --resume --out from-elsewhere.csv");
    EXPECT_EQ(resumed.exitStatus, 1);
    EXPECT_NE(resumed.errors.find("from-elsewhere.csv was computed " + says + ", but this flowchamber-sweep's are built with " + ours),
              std::string::npos)
        << resumed.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Builds, MergeOfBuilds,
    ::testing::Values(MergeCase{"TheSameBuild", sameBuild, false, 0}, MergeCase{"AnotherOptimisation", otherOptimisation, false, 1},
                      MergeCase{"AnotherCompilerVersion", otherCompilerVersion, false, 1},
                      MergeCase{"AnotherTarget", otherTarget, false, 1},
                      MergeCase{"AnEarlierVersionThatDidNotRecordIt", notRecorded, false, 1},
                      MergeCase{"AnotherBuildWithMixedFastMath", otherOptimisation, true, 0},
                      MergeCase{"AnEarlierVersionWithMixedFastMath", notRecorded, true, 0}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// Exact shares merge whatever built them, and fast shares that all come from a version before the
// build was recorded merge among themselves as they did then.
TEST_F(SweepFastKernelBuild, ExactSharesAndSharesOfEarlierVersionsStillMerge) {
    const RunOutcome exact = sweepIn(*folder, "--merge e0.csv e1.csv e2.csv --out exact-merged.csv");
    ASSERT_EQ(exact.exitStatus, 0) << exact.errors;
    EXPECT_EQ(readBytes(folder->path() / "exact-merged.csv"), readBytes(folder->path() / "exact.csv"));

    std::vector<std::string> old;
    for (int k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k);
        writeBytes(folder->path() / ("old" + n + ".csv"), builtWith(readBytes(folder->path() / ("f" + n + ".csv")), ""));
    }
    const RunOutcome earlier = sweepIn(*folder, "--merge old0.csv old1.csv old2.csv --out old-merged.csv");
    ASSERT_EQ(earlier.exitStatus, 0) << earlier.errors;
    EXPECT_EQ(readBytes(folder->path() / "old-merged.csv"), readBytes(folder->path() / "fast.csv"));

    // The share of the version before the vector path was recorded merges with today's exact ones.
    std::filesystem::copy_file(shares / "exact_share0_of_3.csv", folder->path() / "oldexact0.csv",
                               std::filesystem::copy_options::overwrite_existing);
    const RunOutcome oldExact = sweepIn(*folder, "--merge oldexact0.csv e1.csv e2.csv --out oldexact-merged.csv");
    ASSERT_EQ(oldExact.exitStatus, 0) << oldExact.errors;
    EXPECT_EQ(readBytes(folder->path() / "oldexact-merged.csv"), readBytes(folder->path() / "exact.csv"));
}

} // namespace
} // namespace flowchamber
