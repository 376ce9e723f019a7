// The words of a sweep's flags column: one per flag, read back as written, in the order and the
// spelling the CSV files have always carried.
#include <array>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include <flowchamber/model/value_flags.hpp>
#include <flowchamber/testing/name_tables.hpp>

namespace flowchamber {
namespace {

using testing::expectOneNameEach;

TEST(ValueFlagNames, EachFlagHasOneNameThatReadsBack) {
    expectOneNameEach(valueFlagNames, std::array{valueNegative, valueNotConverged, valueNotFinite, valueFailed});
}

TEST(ValueFlagNames, AValuesFlagsAreWrittenWorstFirstAsTheFilesHave) {
    const struct {
        unsigned flags;
        std::string_view text;
    } cases[] = {{0u, ""},
                 {valueNegative, "negative"},
                 {valueNotConverged, "not_converged"},
                 {valueNotFinite, "not_finite"},
                 {valueFailed, "failed"},
                 {valueFailed | valueNegative, "failed;negative"},
                 {valueNegative | valueNotConverged, "negative;not_converged"},
                 {valueNotFinite | valueNotConverged | valueFailed, "failed;not_finite;not_converged"}};
    for (const auto& c : cases) {
        EXPECT_EQ(flagText(c.flags), c.text) << c.flags;
        EXPECT_EQ(flagsOfText(c.text), std::optional<unsigned>(c.flags)) << c.text;
    }
}

TEST(ValueFlagNames, EverySetOfFlagsReadsBackFromItsText) {
    for (unsigned flags = 0; flags < 16u; ++flags) {
        EXPECT_EQ(flagsOfText(flagText(flags)), std::optional<unsigned>(flags)) << flags;
        EXPECT_EQ(flagsNamedIn(flagText(flags)), flags) << flags;
    }
}

TEST(ValueFlagNames, ALenientReadingPassesOverWordsThatNameNoFlag) {
    const struct {
        std::string_view text;
        unsigned flags;
    } cases[] = {{"negative;unknown;failed", valueNegative | valueFailed},
                 {"xnegative;failedx", 0u},
                 {"not_converged;;not_finite", valueNotConverged | valueNotFinite},
                 {"negative;negative", valueNegative},
                 {"Negative", 0u}};
    for (const auto& c : cases) EXPECT_EQ(flagsNamedIn(c.text), c.flags) << c.text;
}

TEST(ValueFlagNames, ATextWithAWordNoFlagHasOrAFlagTwiceNamesNoFlags) {
    for (const std::string_view wrong : {"Negative", "negative;negative", "negative;", ";negative", "negative,failed", "ok", " failed"})
        EXPECT_FALSE(flagsOfText(wrong)) << wrong;
}

} // namespace
} // namespace flowchamber
