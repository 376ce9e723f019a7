#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/textio/command_line.hpp>

namespace flowchamber {
namespace {

// The options of a small tool, of every kind the tools have, read into one line of text that the
// cases spell out by hand.
std::string parsed(const std::vector<std::string>& arguments) {
    bool png = false;
    std::string outPrefix = "default";
    std::optional<std::string> fromFit;
    std::optional<int> starts;
    std::optional<unsigned> threads;
    std::string engine = "exact";
    CommandLine line;
    line.flag("--png", png);
    line.text("--out-prefix", outPrefix);
    line.text("--from-fit", fromFit);
    line.wholeNumber("--starts", starts, 1);
    line.wholeNumber("--threads", threads, 1u);
    line.value("--engine", [&engine](const std::string& text) {
        if (text != "exact" && text != "ida") throw CommandLineError("--engine takes exact or ida, not \"" + text + "\"");
        engine = text;
    });
    std::vector<std::string> files;
    line.parse(arguments, files);
    std::string text = "files=[";
    for (std::size_t k = 0; k < files.size(); ++k) text += (k > 0 ? "|" : "") + files[k];
    text += "] png=" + std::to_string(png) + " out=" + outPrefix + " from=" + fromFit.value_or("none") +
            " starts=" + (starts ? std::to_string(*starts) : "none") + " threads=" + (threads ? std::to_string(*threads) : "none") +
            " engine=" + engine + " help=" + std::to_string(line.help()) + " version=" + std::to_string(line.version());
    return text;
}

struct Accepted {
    const char* name;
    std::vector<std::string> arguments;
    std::string expected;
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class CommandLineAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(CommandLineAccepts, ReadsEveryKindOfOption) { EXPECT_EQ(parsed(GetParam().arguments), GetParam().expected); }

const std::string defaults = " png=0 out=default from=none starts=none threads=none engine=exact help=0 version=0";

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineAccepts,
    ::testing::Values(
        Accepted{"nothing", {}, "files=[]" + defaults},
        Accepted{"files_in_their_order", {"run.toml", "m.csv"}, "files=[run.toml|m.csv]" + defaults},
        Accepted{"value_after_the_option", {"a", "--out-prefix", "out/r"},
                 "files=[a] png=0 out=out/r from=none starts=none threads=none engine=exact help=0 version=0"},
        Accepted{"value_after_an_equals_sign", {"--out-prefix=out/r", "a"},
                 "files=[a] png=0 out=out/r from=none starts=none threads=none engine=exact help=0 version=0"},
        Accepted{"value_holding_an_equals_sign", {"--out-prefix=a=b"},
                 "files=[] png=0 out=a=b from=none starts=none threads=none engine=exact help=0 version=0"},
        Accepted{"value_that_starts_with_a_dash", {"--out-prefix", "-r", "--from-fit", "--png"},
                 "files=[] png=0 out=-r from=--png starts=none threads=none engine=exact help=0 version=0"},
        Accepted{"the_last_given_counts", {"--starts", "3", "--starts=5", "--engine", "ida", "--engine=exact"},
                 "files=[] png=0 out=default from=none starts=5 threads=none engine=exact help=0 version=0"},
        Accepted{"everything_after_double_dash_is_a_file", {"a", "--", "--png", "-x"}, "files=[a|--png|-x]" + defaults},
        Accepted{"three_dashes_after_double_dash_are_a_file", {"--", "---png"}, "files=[---png]" + defaults},
        Accepted{"a_lone_dash_and_an_empty_name_are_files", {"-", ""}, "files=[-|]" + defaults},
        Accepted{"flags", {"--png", "-h", "--version"},
                 "files=[] png=1 out=default from=none starts=none threads=none engine=exact help=1 version=1"},
        Accepted{"flags_given_twice", {"--png", "--help", "--png", "--help"},
                 "files=[] png=1 out=default from=none starts=none threads=none engine=exact help=1 version=0"},
        Accepted{"long_help_and_a_flag_set_false", {"--help", "--png=false"},
                 "files=[] png=0 out=default from=none starts=none threads=none engine=exact help=1 version=0"},
        Accepted{"whole_numbers_at_their_least_and_above", {"--starts", "1", "--threads=4096"},
                 "files=[] png=0 out=default from=none starts=1 threads=4096 engine=exact help=0 version=0"},
        Accepted{"a_value_its_option_turns_into_a_setting", {"--engine", "ida", "--from-fit", "f.fit.json"},
                 "files=[] png=0 out=default from=f.fit.json starts=none threads=none engine=ida help=0 version=0"}),
    [](const ::testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    std::vector<std::string> arguments;
    std::string line;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class CommandLineRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(CommandLineRefuses, WithOneLineNamingTheOption) {
    try {
        const std::string accepted = parsed(GetParam().arguments);
        ADD_FAILURE() << "accepted as " << accepted;
    } catch (const CommandLineError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineRefuses,
    ::testing::Values(
        Refused{"value_missing_at_the_end", {"a", "--out-prefix"}, "--out-prefix needs a value"},
        Refused{"value_empty_after_an_equals_sign", {"--starts="}, "--starts needs a value"},
        Refused{"value_given_empty", {"--from-fit", ""}, "--from-fit needs a value"},
        Refused{"unknown_long_option", {"a", "--fast"}, "unknown option --fast"},
        Refused{"unknown_option_with_a_value", {"--fast=3"}, "unknown option --fast=3"},
        Refused{"unknown_short_option", {"-x", "a"}, "unknown option -x"},
        Refused{"option_with_three_dashes", {"a", "---png"}, "unknown option ---png"},
        Refused{"the_beginning_of_an_option", {"--out", "r"}, "unknown option --out"},
        Refused{"an_unknown_option_beside_help", {"--help", "--fast"}, "unknown option --fast"},
        Refused{"number_below_its_least", {"--starts", "0"}, "--starts needs a whole number of at least 1, not \"0\""},
        Refused{"negative_number", {"--threads", "-1"}, "--threads needs a whole number of at least 1, not \"-1\""},
        Refused{"decimal_number", {"--starts=2.5"}, "--starts needs a whole number of at least 1, not \"2.5\""},
        Refused{"number_with_a_unit", {"--starts", "3x"}, "--starts needs a whole number of at least 1, not \"3x\""},
        Refused{"number_too_large", {"--threads", "99999999999"},
                "--threads needs a whole number of at least 1, not \"99999999999\""},
        Refused{"flag_with_a_value", {"--png=maybe"}, "--png takes no value (or true or false), not \"maybe\""},
        Refused{"value_its_option_refuses", {"--engine", "rk4"}, "--engine takes exact or ida, not \"rk4\""}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

} // namespace
} // namespace flowchamber
