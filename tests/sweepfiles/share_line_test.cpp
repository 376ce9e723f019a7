// The first line of a share: a share of the fast arithmetic says how this build compiled its fast
// kernels (the compiler this very test was compiled by, and the kernels' options), after the
// number of sweep points that earlier versions read the line up to; an exact share says nothing
// of it, since no build changes its roundings.
#include <string>

#include <gtest/gtest.h>

#include <flowchamber/sweepfiles/sweep_csv.hpp>

namespace flowchamber {
namespace {

// The compiler as CMake names it with its version, from the compiler's own macros.
std::string compilerOfThisTest() {
#if defined(__clang__)
    return "Clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
           std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    return "GNU " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__);
#else
    return "an unknown compiler";
#endif
}

TEST(ShareLine, AFastShareNamesTheCompilerAndTheKernelsOptions) {
    const std::string line = shareLine(1, 3, "6f44b55c9d7c4430-fma", 24);
    const std::string start = "# flowchamber-sweep share 1 of 3, config 6f44b55c9d7c4430-fma, sweep points 24, fast kernels ";
    ASSERT_TRUE(line.starts_with(start)) << line;
    ASSERT_TRUE(line.ends_with("\n")) << line;
    const std::string kernels = line.substr(start.size(), line.size() - start.size() - 1);
    EXPECT_TRUE(kernels.starts_with(compilerOfThisTest() + " ")) << kernels;
    // The kernels' own contraction comes after the project's -ffp-contract=off, and takes effect.
    EXPECT_TRUE(kernels.ends_with(" -ffp-contract=fast")) << kernels;
    EXPECT_EQ(kernels.find("-ffp-contract=off"), std::string::npos) << kernels;
#if FLOWCHAMBER_TEST_KERNELS_OPTIMIZED
    EXPECT_NE(kernels.find(" -O3 "), std::string::npos) << kernels;
#endif
    // Warnings, defines and debug information do not change a rounding, and are left out.
    for (const char* left : {" -W", " -D", " -g", ","}) EXPECT_EQ(kernels.find(left), std::string::npos) << left << " in " << kernels;
}

TEST(ShareLine, AnExactShareIsAsItAlwaysWas) {
    EXPECT_EQ(shareLine(0, 3, "5100beb9370a0792", 24), "# flowchamber-sweep share 0 of 3, config 5100beb9370a0792, sweep points 24\n");
}

} // namespace
} // namespace flowchamber
