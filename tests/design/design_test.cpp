// flowchamber-design's choices, and the program as users start it.

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <flowchamber/fitting/design.hpp>
#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/testing/files.hpp>

#include "design_fixtures.hpp"

namespace flowchamber::fit {
namespace {

using flowchamber::testing::readBytes;
using flowchamber::testing::writeBytes;
using testing::designRun;
using testing::smallDesign;

DesignResult designOf(const std::string& text, const std::optional<std::string>& fit = std::nullopt,
                      const std::optional<std::string>& measured = std::nullopt) {
    return designExperiment(designRequestFromText(text, "run.toml", fit, measured));
}

// Nothing adheres with Theta_ra = 0, so no count can tell how fast adherent cells resume rolling:
// the design says so in words and leaves Theta_ar without a standard error.
TEST(Design, AConstantNoCandidateSeesIsReportedNotPinnedDown) {
    const DesignResult r = designOf(designRun("theta_ra_per_m = 0.0\n") + smallDesign + "fields = 6\n");
    ASSERT_EQ(r.names.size(), 2u);
    EXPECT_TRUE(r.proposed.stdError[0]);
    EXPECT_FALSE(r.proposed.stdError[1]);
    const std::string table = designTable(r);
    EXPECT_NE(table.find("cannot pin down log theta_ar_per_s"), std::string::npos) << table;
    EXPECT_NE(table.find("not pinned down"), std::string::npos) << table;
    const nlohmann::json json = nlohmann::json::parse(designJson(r));
    EXPECT_EQ(json["proposed"]["parameters"]["theta_ar_per_s"]["pinned_down"], false);
    EXPECT_EQ(json["proposed"]["not_pinned_down"][0]["text"], "log theta_ar_per_s");
}

// With Theta_ra = 0 no count sees Theta_ar, and its information is zero: Theta_fr is then pinned down
// as well with Theta_ar free as without it, so a target on Theta_fr alone takes the same fields
// either way, rather than being called unreachable because Theta_ar is not pinned down.
TEST(Design, ATargetOnAConstantPinnedDownIgnoresAnotherNoCountSees) {
    const std::string design = smallDesign + "target = { theta_fr_per_m = 0.05 }\n";
    const DesignResult both = designOf(designRun("theta_ra_per_m = 0.0\n") + design);
    std::string alone = designRun("theta_ra_per_m = 0.0\n") + design;
    alone.replace(alone.find("free = [\"theta_fr_per_m\", \"theta_ar_per_s\"]"), 43, "free = [\"theta_fr_per_m\"]");
    const DesignResult fr = designOf(alone);
    ASSERT_EQ(both.names.size(), 2u);
    ASSERT_EQ(fr.names.size(), 1u);
    ASSERT_TRUE(fr.targetMet) << designTable(fr);
    EXPECT_TRUE(both.targetMet) << designTable(both);
    EXPECT_EQ(both.added, fr.added) << designTable(both) << designTable(fr);
    ASSERT_TRUE(both.proposed.stdError[0]);
    EXPECT_NEAR(*both.proposed.stdError[0], *fr.proposed.stdError[0], 1e-9 * *fr.proposed.stdError[0]);
    EXPECT_FALSE(both.proposed.stdError[1]);
    EXPECT_NEAR(both.proposedLoss, fr.proposedLoss, 1e-9 * fr.proposedLoss);
}

// With Theta_fr fitted per flow condition, a condition's Theta_fr is a parameter of the design only
// when the condition is measured: the one measured already, and those the design takes (each then
// pinned down); a candidate condition left out adds none, and one new with the design is not
// measured yet.
TEST(Design, ConstantsPerConditionAreThoseOfTheConditionsMeasured) {
    const std::string measured = "time_s,x_star,state,count,area_mm2,shear_stress_dyn_per_cm2\n"
                                 "120,0.5,rolling,30,2,2\n120,0.5,adherent,20,2,2\n300,0.5,rolling,35,2,2\n"
                                 "300,0.5,adherent,60,2,2\n";
    const std::string fit = "per_condition = [\"theta_fr_per_m\"]\n";
    const DesignResult r = designOf(designRun("theta_ra_per_m = 100.0\n", fit) + "[design]\nshear_stress_dyn_per_cm2 = [1, 4, 8]\n"
                                    "times_s = [300]\nconditions = 1\n", std::nullopt, measured);
    ASSERT_EQ(r.names.size(), 3u) << designTable(r);
    EXPECT_EQ(r.names[0], "theta_fr_per_m|shear_stress_dyn_per_cm2=2");
    EXPECT_TRUE(r.names[1].starts_with("theta_fr_per_m|shear_stress_dyn_per_cm2="));
    EXPECT_EQ(r.names[2], "theta_ar_per_s");
    EXPECT_EQ(r.currentlyFitted, (std::vector<bool>{true, false, true}));
    for (std::size_t j = 0; j < 3; ++j) EXPECT_TRUE(r.proposed.stdError[j]) << r.names[j];
    EXPECT_FALSE(r.current->stdError[1]);
    EXPECT_NE(designTable(r).find("not measured yet"), std::string::npos);
    EXPECT_EQ(r.added, 1);
}

// Bound counts alone at one flow condition hardly see how fast adherent cells resume rolling (a cell
// that does counts as bound either way): the design says which combination it sees least of rather
// than leave a Wald interval of many decades unsaid.
TEST(Design, AConstantPinnedDownInNameOnlyIsSaidSo) {
    const DesignResult r = designOf(designRun() + "[design]\nshear_stress_dyn_per_cm2 = [2]\ntimes_s = [120, 300]\n"
                                                  "states = [\"bound\"]\nfields = 4\n");
    ASSERT_TRUE(r.proposed.logStdError[1]);
    EXPECT_GT(*r.proposed.logStdError[1], 1.0);
    const std::string table = designTable(r);
    EXPECT_NE(table.find("barely pins down theta_ar_per_s"), std::string::npos) << table;
    EXPECT_NE(table.find("sees least of"), std::string::npos) << table;
}

// Measurements added to those made can only narrow the intervals; the design's budget is spent in
// full, and the planned CSV is the fit's measurements format once the counts are filled in.
TEST(Design, AddsToWhatWasMeasuredWithinTheBudget) {
    const std::string measured = "time_s,x_star,state,count,area_mm2,shear_stress_dyn_per_cm2\n"
                                 "120,0.5,rolling,30,2,2\n120,0.5,adherent,20,2,2\n300,0.5,rolling,35,2,2\n"
                                 "300,0.5,adherent,60,2,2\n";
    const DesignResult r = designOf(designRun() + smallDesign + "fields = 9\n", std::nullopt, measured);
    ASSERT_TRUE(r.current);
    EXPECT_EQ(r.added, 9);
    EXPECT_EQ(r.measuredRows, 4u);
    for (std::size_t j = 0; j < r.names.size(); ++j) {
        ASSERT_TRUE(r.current->stdError[j]);
        EXPECT_LT(*r.proposed.stdError[j], *r.current->stdError[j]) << r.names[j];
    }
    EXPECT_LT(r.proposedLoss, r.currentLoss);
    // The planned counts, filled in with 7, read as the fit reads measurements.
    std::string csv = designCsv(r);
    std::string filled;
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t empty = line.find(",,");
        filled += (empty == std::string::npos ? line : line.substr(0, empty) + ",7," + line.substr(empty + 2)) + "\n";
    }
    std::istringstream in(filled);
    const MeasurementSet planned = readMeasurements(in, "planned.csv", MeasurementRules{300.0, false});
    EXPECT_EQ(planned.rows.size(), 9u * 2u); // rolling and adherent on each field
    EXPECT_TRUE(planned.hasCounts());
}

// With flow conditions as the budget each candidate is a chamber filmed at every candidate time.
TEST(Design, ConditionsAsTheBudgetTakeWholeChambers) {
    const DesignResult r = designOf(designRun() + smallDesign + "conditions = 1\n");
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.candidates.size(), 2u);
    EXPECT_EQ(plannedMeasurements(r).rows.size(), 2u * 2u); // two times, two states
}

// Over a box symmetric about the assumed Theta_ar (in its log), whose centre is the assumed value,
// the worst loss of the robust design cannot be below the best loss at the assumed values alone.
TEST(Design, ARobustDesignHoldsOverTheCornersAndCentreOfTheBox) {
    const DesignResult plain = designOf(designRun() + smallDesign + "fields = 8\n");
    const DesignResult robust =
        designOf(designRun() + smallDesign + "fields = 8\nrobust = \"box\"\nbox = { theta_ar_per_s = [0.0025, 0.04] }\n");
    EXPECT_EQ(robust.scenarios, 3);
    EXPECT_GE(robust.proposedLoss, plain.proposedLoss - 1e-12);
    EXPECT_EQ(robust.added, 8);
}

// With a fit's estimates as the truth and robust = "profile", the design holds over each free
// constant's profile ends.
TEST(Design, TakesAFitsEstimatesAndItsProfileEnds) {
    const std::string fit = R"({"parameters": {
        "theta_fr_per_m": {"estimate": 22.0, "ci95": [20.0, 24.0], "condition": {}},
        "theta_ar_per_s": {"estimate": 0.012, "ci95": [0.006, 0.03], "condition": {}}}})";
    const DesignResult r = designOf(designRun() + smallDesign + "fields = 6\nrobust = \"profile\"\n", fit);
    EXPECT_EQ(r.values, (std::vector<double>{22.0, 0.012}));
    EXPECT_EQ(r.scenarios, 5);
}

// Candidates given as the pump's flow rates are the flow conditions of the shear stresses those rates
// make in the chamber: the same design, planned in flow rates that the fit's reader takes back.
TEST(Design, FlowRateCandidatesAreTheShearStressesTheyMake) {
    const RunConfig config = readRunConfig(designRun() + smallDesign + "fields = 6\n", "run.toml", designConfigRules());
    const std::vector<double> rates = {0.05, 0.2};
    std::string stresses;
    for (const double q : rates) stresses += (stresses.empty() ? "" : ", ") + std::to_string(shearStressOfFlowRate(config.base.chamber, q));
    const std::string byStress = "[design]\nshear_stress_dyn_per_cm2 = [" + stresses + "]\n";
    const std::string byRate = "[design]\nflow_rate_ml_per_min = [0.05, 0.2]\n";
    const std::string rest = "times_s = [60, 300]\nstates = [\"rolling\", \"adherent\"]\narea_mm2 = 2\nfields = 6\n";
    const DesignResult a = designOf(designRun() + byStress + rest);
    const DesignResult b = designOf(designRun() + byRate + rest);
    EXPECT_EQ(a.counts, b.counts);
    for (std::size_t j = 0; j < a.names.size(); ++j) EXPECT_NEAR(*a.proposed.stdError[j], *b.proposed.stdError[j], 1e-5 * *a.proposed.stdError[j]);
    EXPECT_NE(designTable(b).find("flow_rate_ml_per_min"), std::string::npos);
    std::string csv = designCsv(b);
    ASSERT_NE(csv.find("flow_rate_ml_per_min"), std::string::npos);
    for (std::size_t at = csv.find(",,"); at != std::string::npos; at = csv.find(",,")) csv.replace(at, 2, ",3,");
    std::istringstream in(csv);
    const MeasurementSet planned =
        readMeasurements(in, "planned.csv", MeasurementRules{300.0, false, config.base.chamber});
    ASSERT_EQ(planned.rows.size(), 12u);
    for (const Measurement& m : planned.rows) {
        const double tau = *planned.conditions[m.condition][static_cast<std::size_t>(FlowVariable::shearStress)];
        EXPECT_TRUE(std::abs(tau - shearStressOfFlowRate(config.base.chamber, 0.05)) < 1e-9 * tau ||
                    std::abs(tau - shearStressOfFlowRate(config.base.chamber, 0.2)) < 1e-9 * tau) << tau;
    }
}

using Program = testing::DesignProgram;

// The program prints what the library call gives and writes the three files.
TEST_F(Program, PrintsTheLibrarysDesignAndWritesItsFiles) {
    const std::string text = designRun() + smallDesign + "fields = 5\n";
    writeBytes(folder / "run.toml", text);
    const Outcome o = run("run.toml --out-prefix next");
    ASSERT_EQ(o.status, 0) << o.err;
    const DesignResult r = designExperiment(designRequestFromFiles((folder / "run.toml").string(), std::nullopt, std::nullopt));
    EXPECT_NE(o.out.find(designTable(r)), std::string::npos) << o.out;
    EXPECT_EQ(readBytes(folder / "next.design.csv"), designCsv(r));
    EXPECT_EQ(nlohmann::json::parse(readBytes(folder / "next.design.json"))["added"], 5);
    EXPECT_NE(readBytes(folder / "next.design.svg").find("</svg>"), std::string::npos);
    EXPECT_TRUE(o.err.empty()) << o.err;
}

TEST_F(Program, StopsWithOneLineAndAStatus) {
    writeBytes(folder / "bad.toml", designRun() + smallDesign + "fields = 5\ncriterion = \"E\"\n");
    writeBytes(folder / "good.toml", designRun() + smallDesign + "fields = 5\n");
    struct Case {
        std::string arguments;
        int status;
        std::string words;
    };
    for (const Case& c : {Case{"bad.toml", 1, "[design] criterion"}, Case{"", 2, "give the run config"},
                          Case{"good.toml --frm-fit x", 2, "unknown option --frm-fit"},
                          Case{"good.toml --from-fit missing.json", 1, "missing.json"},
                          Case{"good.toml --measurements missing.csv", 1, "missing.csv"},
                          Case{"good.toml --out-prefix nowhere/next", 1, "does not exist"}}) {
        const Outcome o = run(c.arguments);
        EXPECT_EQ(o.status, c.status) << c.arguments;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(o.err.starts_with("flowchamber-design: ")) << o.err;
        EXPECT_NE(o.err.find(c.words), std::string::npos) << o.err;
        EXPECT_FALSE(std::filesystem::exists(folder / "good.design.csv")) << c.arguments;
    }
    const Outcome help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("[design]"), std::string::npos);
    const Outcome version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("flowchamber-design ")) << version.out;
}

// A plan that does not meet its target is written (it is the best of its size), but neither the
// exit status nor the plan the lab fills in may let it pass for one that does.
TEST_F(Program, ATargetNotMetIsWrittenAndEndsWithStatusThree) {
    struct Case {
        std::string target;
        int status;
    };
    for (const Case& c : {Case{"target = { theta_fr_per_m = 0.5 }\nfields = 20\n", 0},
                          Case{"target = { theta_fr_per_m = 0.0001 }\nfields = 20\n", 3}}) {
        SCOPED_TRACE(c.target);
        std::filesystem::remove(folder / "next.design.csv");
        writeBytes(folder / "run.toml", designRun() + smallDesign + c.target);
        const Outcome o = run("run.toml --out-prefix next");
        EXPECT_EQ(o.status, c.status) << o.err;
        ASSERT_TRUE(std::filesystem::exists(folder / "next.design.csv"));
        const std::string plan = readBytes(folder / "next.design.csv");
        if (c.status == 0) {
            EXPECT_TRUE(o.err.empty()) << o.err;
            EXPECT_EQ(plan.find("not met"), std::string::npos) << plan;
        } else {
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
            EXPECT_TRUE(o.err.starts_with("flowchamber-design: ")) << o.err;
            EXPECT_NE(o.err.find("not met"), std::string::npos) << o.err;
            EXPECT_NE(plan.substr(0, plan.find("\ntime_s")).find("not met"), std::string::npos) << plan;
        }
    }
}

// With Theta_ra = 0 nothing adheres, so no count moves Theta_ar: no budget meets a target on it,
// and the stop says so rather than asking for a larger budget.
TEST_F(Program, ATargetNoCandidateCanMeetSaysNoBudgetWill) {
    writeBytes(folder / "run.toml",
               designRun("theta_ra_per_m = 0.0\n") + smallDesign + "target = { theta_ar_per_s = 0.2 }\nfields = 20\n");
    const Outcome o = run("run.toml --out-prefix next");
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_TRUE(std::filesystem::exists(folder / "next.design.csv"));
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_TRUE(o.err.starts_with("flowchamber-design: the targets cannot be met by any number of these candidates"))
        << o.err;
    EXPECT_EQ(o.err.find("raise the budget"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("cannot pin down log theta_ar_per_s"), std::string::npos) << o.out;
}

// A design by the D or A criterion that leaves a constant no count moves is written, as the best of
// its size, but the experiment would not estimate that constant: the status says so to a script,
// in one line, while a design that pins every constant down ends with 0.
TEST_F(Program, ASingularDesignIsWrittenAndEndsWithStatusThree) {
    struct Case {
        std::string rates, criterion;
        int status;
    };
    for (const Case& c : {Case{"theta_ra_per_m = 100.0\n", "criterion = \"D\"\n", 0}, Case{"theta_ra_per_m = 0.0\n", "criterion = \"D\"\n", 3},
                          Case{"theta_ra_per_m = 0.0\n", "criterion = \"A\"\n", 3}}) {
        SCOPED_TRACE(c.rates + c.criterion);
        std::filesystem::remove(folder / "next.design.csv");
        writeBytes(folder / "run.toml", designRun(c.rates) + smallDesign + c.criterion + "fields = 6\n");
        const Outcome o = run("run.toml --out-prefix next");
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_TRUE(std::filesystem::exists(folder / "next.design.csv"));
        if (c.status == 0) {
            EXPECT_TRUE(o.err.empty()) << o.err;
        } else {
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
            EXPECT_TRUE(o.err.starts_with("flowchamber-design: the proposed design cannot pin down every free constant"))
                << o.err;
            EXPECT_NE(o.out.find("cannot pin down log theta_ar_per_s"), std::string::npos) << o.out;
        }
    }
}

} // namespace
} // namespace flowchamber::fit
