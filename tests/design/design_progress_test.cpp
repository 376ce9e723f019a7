// A design tells its observer how far it is while it is made, and flowchamber-design shows that on
// stderr only: its table and files are the same with progress shown or not.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/fitting/design.hpp>
#include <flowchamber/testing/files.hpp>

#include "design_fixtures.hpp"

namespace flowchamber::fit {
namespace {

using flowchamber::testing::readBytes;
using flowchamber::testing::writeBytes;
using testing::designRun;
using testing::smallDesign;

// Every call in the order it came.
struct Heard final : DesignObserver {
    struct Scored {
        std::size_t done, total;
    };
    struct Start {
        int size, done, total, exchanges;
    };
    struct Judged {
        int size;
        double loss;
    };
    std::vector<Scored> scored;
    std::vector<Start> starts;
    std::vector<Judged> judged;
    bool searching = false;

    void informationScored(std::size_t done, std::size_t total) override {
        EXPECT_FALSE(searching) << "information scored after the search began";
        scored.push_back({done, total});
    }
    void startSearched(int size, int done, int total, int exchanges) override {
        searching = true;
        starts.push_back({size, done, total, exchanges});
    }
    void sizeJudged(int size, double loss) override {
        searching = true;
        judged.push_back({size, loss});
    }
};

struct Case {
    const char* name;
    std::string design;
    std::size_t sets; // of constants the information is scored at
    bool target;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class DesignProgress : public ::testing::TestWithParam<Case> {};

// The counts rise by one to their total, each start of each size searched is heard, and for a
// target the sizes judged tell the same story as the design chosen: every size below it misses
// the targets, and it meets them with the loss the design reports.
TEST_P(DesignProgress, TheObserverHearsEachStageRiseToItsTotal) {
    const Case& c = GetParam();
    Heard heard;
    const DesignRequest request = designRequestFromText(designRun() + smallDesign + c.design, "run.toml", std::nullopt, std::nullopt);
    const DesignResult result = designExperiment(request, &heard);

    ASSERT_EQ(heard.scored.size(), c.sets);
    for (std::size_t k = 0; k < heard.scored.size(); ++k) {
        EXPECT_EQ(heard.scored[k].done, k + 1);
        EXPECT_EQ(heard.scored[k].total, c.sets);
    }

    const int starts = request.settings.starts;
    ASSERT_FALSE(heard.starts.empty());
    EXPECT_EQ(heard.starts.size() % static_cast<std::size_t>(starts), 0u);
    for (std::size_t k = 0; k < heard.starts.size(); ++k) {
        const Heard::Start& s = heard.starts[k];
        EXPECT_EQ(s.done, static_cast<int>(k % static_cast<std::size_t>(starts)) + 1) << "call " << k;
        EXPECT_EQ(s.total, starts);
        if (s.done > 1) {
            EXPECT_EQ(s.size, heard.starts[k - 1].size);
            EXPECT_GE(s.exchanges, heard.starts[k - 1].exchanges);
        }
    }

    if (!c.target) {
        EXPECT_TRUE(heard.judged.empty());
        EXPECT_EQ(heard.starts.size(), static_cast<std::size_t>(starts));
        EXPECT_EQ(heard.starts.back().size, result.added);
        return;
    }
    ASSERT_TRUE(result.targetMet) << designTable(result);
    ASSERT_FALSE(heard.judged.empty());
    EXPECT_EQ(heard.starts.size(), heard.judged.size() * static_cast<std::size_t>(starts));
    bool chosenHeard = false;
    for (std::size_t k = 0; k < heard.judged.size(); ++k) {
        const Heard::Judged& j = heard.judged[k];
        EXPECT_EQ(heard.starts[(k + 1) * static_cast<std::size_t>(starts) - 1].size, j.size);
        if (j.size < result.added) {
            EXPECT_GT(j.loss, 1.0) << j.size << " fields";
        }
        if (j.size == result.added) {
            chosenHeard = true;
            EXPECT_LE(j.loss, 1.0);
            EXPECT_DOUBLE_EQ(j.loss, result.proposedLoss);
        }
    }
    EXPECT_TRUE(chosenHeard) << result.added << " fields were never judged";
}

INSTANTIATE_TEST_SUITE_P(
    Designs, DesignProgress,
    ::testing::Values(Case{"DWithinABudget", "fields = 7\n", 1, false},
                      // The box's two corners and centre, and the assumed constants the table shows.
                      Case{"RobustOverABox", "fields = 7\nrobust = \"box\"\nbox = { theta_ar_per_s = [0.0025, 0.04] }\n", 4, false},
                      Case{"FewestFieldsForATarget", "target = { theta_fr_per_m = 0.05 }\n", 1, true},
                      Case{"FewestConditionsForATarget", "target = { theta_fr_per_m = 0.05 }\nconditions = 40\n", 1, true}),
    caseName);

// Watching changes nothing of the design.
TEST(DesignProgressLeavesTheDesign, ObservedOrNotTheTableIsTheSame) {
    const DesignRequest request = designRequestFromText(
        designRun() + smallDesign + "fields = 9\nrobust = \"box\"\nbox = { theta_ar_per_s = [0.005, 0.02] }\n", "run.toml",
        std::nullopt, std::nullopt);
    Heard heard;
    const DesignResult watched = designExperiment(request, &heard);
    const DesignResult alone = designExperiment(request);
    EXPECT_EQ(designTable(watched), designTable(alone));
    EXPECT_EQ(designCsv(watched), designCsv(alone));
    EXPECT_EQ(designJson(watched), designJson(alone));
}

// stderr goes to a file, which is no terminal: progress only with --progress.
using ProgressOfTheProgram = testing::DesignProgram;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// With --progress the lines come on stderr, ending at the totals, and stdout and the files are
// those of the run without it, byte for byte.
TEST_F(ProgressOfTheProgram, GoesToStderrOnlyAndLeavesTheOutputsAsTheyWere) {
    struct Run {
        const char* design;
        std::vector<std::string> lastLines; // of stderr with --progress
    };
    for (const Run& r :
         {Run{"fields = 7\nrobust = \"box\"\nbox = { theta_ar_per_s = [0.0025, 0.04] }\n",
              {"flowchamber-design: expected information at 4 of 4 sets of constants",
               "flowchamber-design: 7 fields: start 1 of 4 searched,", "flowchamber-design: 7 fields: start 2 of 4 searched,",
               "flowchamber-design: 7 fields: start 3 of 4 searched,", "flowchamber-design: 7 fields: start 4 of 4 searched,"}},
          Run{"target = { theta_fr_per_m = 0.0001 }\nfields = 20\n",
              {"flowchamber-design: 16 fields do not meet the targets", "flowchamber-design: 20 fields do not meet the targets"}}}) {
        SCOPED_TRACE(r.design);
        writeBytes(folder / "run.toml", designRun() + smallDesign + r.design);
        const Outcome quiet = run("run.toml --out-prefix quiet");
        const std::string csv = readBytes(folder / "quiet.design.csv"), json = readBytes(folder / "quiet.design.json");
        std::filesystem::rename(folder / "quiet.design.csv", folder / "first.csv");
        std::filesystem::rename(folder / "quiet.design.json", folder / "first.json");
        const Outcome shown = run("run.toml --out-prefix quiet --progress");
        EXPECT_EQ(shown.status, quiet.status);
        EXPECT_EQ(shown.out, quiet.out);
        EXPECT_EQ(readBytes(folder / "quiet.design.csv"), csv);
        EXPECT_EQ(readBytes(folder / "quiet.design.json"), json);

        // Without the option stderr holds what it held before: nothing, or the one closing line
        // of a target not met, which with it still comes last.
        const std::vector<std::string> plain = linesOf(quiet.err), lines = linesOf(shown.err);
        ASSERT_LE(plain.size(), 1u) << quiet.err;
        ASSERT_GE(lines.size(), r.lastLines.size() + plain.size()) << shown.err;
        if (!plain.empty()) {
            EXPECT_EQ(lines.back(), plain.back());
        }
        const std::size_t from = lines.size() - plain.size() - r.lastLines.size();
        for (std::size_t k = 0; k < r.lastLines.size(); ++k)
            EXPECT_TRUE(lines[from + k].starts_with(r.lastLines[k])) << lines[from + k];
        for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("flowchamber-design: ")) << line;
        EXPECT_EQ(lines.front(), "flowchamber-design: expected information at 1 of " +
                                     std::string(plain.empty() ? "4 sets" : "1 set") + " of constants");
    }
}

} // namespace
} // namespace flowchamber::fit
