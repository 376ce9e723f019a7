/*
 * Plays scripted replies into selectSweepVariables and checks what comes out: the rates and the
 * transmigration, the sweep plan, the lines of the results file and the lines on the screen. The
 * table of pairs drives two of the tests, while the others use scripts of their own for single
 * rules of the dialogue. The fixture turns a script into the dialogue's input and keeps the screen
 * text and the open results file in members that last for the whole test. A test that loops over
 * scripts therefore closes and removes the results file in each pass, and clears the screen text
 * where it reads the screen.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/testing/example_chamber.hpp>

#include "classic/run_dialogue.hpp"
#include "dialogue_fixture.hpp"

namespace flowchamber {
namespace {

using testing::DialogueFixture;

// Replies after the introduction: t?, total time, x?, then the rate-constant answers, then
// "no transmigration". A fixed rate constant R (R = 1..5) is given the value 11 R, a swept one
// the first value 11 R and the increment 1.1 R, so that a value landing in the wrong field shows.
struct PairCase {
    // Spelled as testing::sweptPairOf expects it, and also compared as text where a prompt or
    // label depends on the pair.
    const char* pair;
    // One reply per line, in the order of the questions. Once two variables are chosen the yes/no
    // questions stop, so the constants that remain take just their value.
    const char* replies;
    // The rate constants of the pair; t and x do not count here, so "t,x" has an empty list and
    // "t,Theta_fr" has one entry.
    std::vector<RateConstant> swept;
};

// Reading "t,Theta_ra": 1 takes t, 100 is the total time, 0 declines x, 0 and 11 fix Theta_fr, 1
// with 22 and 2.2 sweeps Theta_ra, then 33, 44 and 55 fix the rest unasked and 0 declines
// transmigration. The pair Theta_ar,Theta_rf has to stay last, because a test below fetches it
// with back().
const std::vector<PairCase> pairCases = {
    {"t,x", "1\n100\n1\n11\n22\n33\n44\n55\n0\n", {}},
    {"t,Theta_fr", "1\n100\n0\n1\n11\n1.1\n22\n33\n44\n55\n0\n", {RateConstant::fr}},
    {"t,Theta_ra", "1\n100\n0\n0\n11\n1\n22\n2.2\n33\n44\n55\n0\n", {RateConstant::ra}},
    {"t,Theta_cc", "1\n100\n0\n0\n11\n0\n22\n1\n33\n3.3\n44\n55\n0\n", {RateConstant::cc}},
    {"t,Theta_ar", "1\n100\n0\n0\n11\n0\n22\n0\n33\n1\n44\n4.4\n55\n0\n", {RateConstant::ar}},
    {"t,Theta_rf", "1\n100\n0\n0\n11\n0\n22\n0\n33\n0\n44\n55\n5.5\n0\n", {RateConstant::rf}},
    {"x,Theta_fr", "0\n100\n1\n1\n11\n1.1\n22\n33\n44\n55\n0\n", {RateConstant::fr}},
    {"x,Theta_ra", "0\n100\n1\n0\n11\n1\n22\n2.2\n33\n44\n55\n0\n", {RateConstant::ra}},
    {"x,Theta_cc", "0\n100\n1\n0\n11\n0\n22\n1\n33\n3.3\n44\n55\n0\n", {RateConstant::cc}},
    {"x,Theta_ar", "0\n100\n1\n0\n11\n0\n22\n0\n33\n1\n44\n4.4\n55\n0\n", {RateConstant::ar}},
    {"x,Theta_rf", "0\n100\n1\n0\n11\n0\n22\n0\n33\n0\n44\n55\n5.5\n0\n", {RateConstant::rf}},
    {"Theta_fr,Theta_ra", "0\n100\n0\n1\n11\n1.1\n1\n22\n2.2\n33\n44\n55\n0\n",
     {RateConstant::fr, RateConstant::ra}},
    {"Theta_fr,Theta_cc", "0\n100\n0\n1\n11\n1.1\n0\n22\n1\n33\n3.3\n44\n55\n0\n",
     {RateConstant::fr, RateConstant::cc}},
    {"Theta_fr,Theta_ar", "0\n100\n0\n1\n11\n1.1\n0\n22\n0\n33\n1\n44\n4.4\n55\n0\n",
     {RateConstant::fr, RateConstant::ar}},
    {"Theta_fr,Theta_rf", "0\n100\n0\n1\n11\n1.1\n0\n22\n0\n33\n0\n44\n55\n5.5\n0\n",
     {RateConstant::fr, RateConstant::rf}},
    {"Theta_ra,Theta_cc", "0\n100\n0\n0\n11\n1\n22\n2.2\n1\n33\n3.3\n44\n55\n0\n",
     {RateConstant::ra, RateConstant::cc}},
    {"Theta_ra,Theta_ar", "0\n100\n0\n0\n11\n1\n22\n2.2\n0\n33\n1\n44\n4.4\n55\n0\n",
     {RateConstant::ra, RateConstant::ar}},
    {"Theta_ra,Theta_rf", "0\n100\n0\n0\n11\n1\n22\n2.2\n0\n33\n0\n44\n55\n5.5\n0\n",
     {RateConstant::ra, RateConstant::rf}},
    {"Theta_cc,Theta_ar", "0\n100\n0\n0\n11\n0\n22\n1\n33\n3.3\n1\n44\n4.4\n55\n0\n",
     {RateConstant::cc, RateConstant::ar}},
    {"Theta_cc,Theta_rf", "0\n100\n0\n0\n11\n0\n22\n1\n33\n3.3\n0\n44\n55\n5.5\n0\n",
     {RateConstant::cc, RateConstant::rf}},
    {"Theta_ar,Theta_rf", "0\n100\n0\n0\n11\n0\n22\n0\n33\n44\n4.4\n55\n5.5\n0\n",
     {RateConstant::ar, RateConstant::rf}},
};

// Parameters of the example chamber after the set-up and flow phases.
SimulationParameters exampleChamber() {
    // With these numbers 2b / vs is 2.54e-4 / 3.0e-6 = 84.67 s, so one output step of 0.02 lasts
    // about 1.693 s.
    SimulationParameters p;
    p.chamber.halfHeight = 0.005 * 0.0254;
    p.derived.settlingVelocity = 3.0e-6;
    p.flow.inletConcentration = 1e12;
    return p;
}

// Indexed by the enumerator's value, so the labels must stand in the order of RateConstant. The
// pointers refer to string literals and stay valid after the call.
const char* labelOf(RateConstant r) {
    static const char* labels[] = {"Theta_fr", "Theta_ra", "Theta_cc", "Theta_ar", "Theta_rf"};
    return labels[static_cast<int>(r)];
}

class SelectionTest : public DialogueFixture {};

TEST_F(SelectionTest, EveryPairFillsThePlanAndRecordsEveryRateConstantInOrder) {
    for (const PairCase& c : pairCases) {
        SCOPED_TRACE(c.pair);
        SimulationParameters p = exampleChamber();
        SweepPlan plan;
        selectSweepVariables(p, plan, ioWithResultsFile(c.replies));
        // Closing writes out what is still buffered, so it has to come before the lines are read
        // back.
        io_->results.close();

        EXPECT_EQ(plan.swept, testing::sweptPairOf(c.pair));
        EXPECT_TRUE(repliesExhausted()) << "the dialogue asked fewer questions than scripted";
        std::vector<std::string> expectedLabels;
        for (RateConstant r : allRateConstants) {
            // The enumerators count from 0 and the scripted values from 1: Theta_cc has the value
            // 2, so k = 3, and its replies are 33 and 3.3.
            const int k = static_cast<int>(r) + 1;
            const bool swept = std::find(c.swept.begin(), c.swept.end(), r) != c.swept.end();
            // Exact comparison works because 11 to 55 are whole numbers that a double holds
            // exactly.
            EXPECT_EQ(rateValue(p.rates, r), 11.0 * k) << labelOf(r);
            // A swept constant takes its initial value and nine increments, which makes 10 values;
            // a fixed one has a single value and no increment.
            EXPECT_EQ(plan.sweep(r).valueCount, swept ? 10 : 1) << labelOf(r);
            // Compared with a tolerance of a few units in the last place, because 1.1 * 3 is not
            // the same double as the 3.3 read from the script.
            EXPECT_DOUBLE_EQ(plan.sweep(r).increment, swept ? 1.1 * k : 0.0) << labelOf(r);
            const std::string name = labelOf(r);
            if (swept) {
                expectedLabels.push_back(name + "0=");
                // Lower case only where the rate constant was chosen by a yes to its question.
                const bool pairOfLastTwo = std::string(c.pair) == "Theta_ar,Theta_rf";
                // Theta_cc and Theta_rf are left out: their label keeps the capital even in a pair
                // such as "t,Theta_cc", where a yes picks Theta_cc. Theta_ar has both forms,
                // "increment" for "x,Theta_ar" and "Increment" for the last pair, where it is
                // swept without a question.
                const bool lower = r == RateConstant::fr || r == RateConstant::ra ||
                                   (r == RateConstant::ar && !pairOfLastTwo);
                expectedLabels.push_back((lower ? "increment " : "Increment ") + name + "=");
                expectedLabels.push_back("Total number of " + name + " values=");
            } else {
                expectedLabels.push_back(name + "=");
            }
        }
        // Results file: Cb, total time, empty line, the rate constants, "No transmigration".
        std::vector<std::string> lines = resultsLines();
        // A fixed constant writes one line and a swept one three, so "t,x" gives 3 + 5 + 1 = 9
        // lines and a pair of two rate constants 3 + 9 + 1 = 13. It is an ASSERT because the
        // indexing below relies on the count.
        ASSERT_EQ(lines.size(), 3 + expectedLabels.size() + 1);
        EXPECT_EQ(lines[0].substr(0, 20), "Inlet cell conc. Cb:");
        EXPECT_EQ(lines[1].substr(0, 11), "Total time:");
        EXPECT_EQ(lines[2], " ");
        for (std::size_t i = 0; i < expectedLabels.size(); ++i) {
            // Just the start of each line is compared; the numbers behind the labels were checked
            // above in the parameters and the plan.
            EXPECT_EQ(lines[3 + i].substr(0, expectedLabels[i].size()), expectedLabels[i]) << "line " << 3 + i;
        }
        EXPECT_EQ(lines.back(), " No transmigration");
        // The next pair must start without this results file and with an empty screen.
        std::filesystem::remove("RUN00.TXT");
        screen_.str("");
    }
}

TEST_F(SelectionTest, ReplyIsYesExactlyWhenItEqualsOne) {
    // The reply is compared as a number, so other spellings of one count as yes, including 1D0
    // with its Fortran exponent. Other numbers, such as 2 or -1, mean no although they are not
    // zero, and 0.5 is not rounded up.
    const std::vector<std::pair<std::string, bool>> replies = {
        {"1", true}, {"1.0", true}, {"1e0", true}, {"1D0", true}, {"0", false}, {"2", false},
        {"-1", false}, {"0.5", false}};
    for (const auto& [reply, yes] : replies) {
        SCOPED_TRACE(reply);
        // Answer the t question with the reply and choose x: t, x gives 70, x alone goes on asking.
        std::string script = reply + "\n100\n1\n" + (yes ? "11\n22\n33\n44\n55\n0\n" : "1\n11\n1.1\n22\n33\n44\n55\n0\n");
        // Both scripts answer the x question with yes. After a yes for t the pair is complete and
        // five fixed values follow; after a no the dialogue still lacks a variable, so the script
        // goes on with a yes for Theta_fr, 11 and 1.1.
        SimulationParameters p = exampleChamber();
        SweepPlan plan;
        selectSweepVariables(p, plan, ioWithResultsFile(script));
        EXPECT_EQ(plan.swept, testing::sweptPairOf(yes ? "t,x" : "x,Theta_fr"));
        EXPECT_TRUE(repliesExhausted());
        io_->results.close();
        std::filesystem::remove("RUN00.TXT");
    }
}

// Counts whole lines that match exactly, so the same prompt without its question mark is not
// counted. The cast turns the signed result of std::count into the unsigned type the test compares
// with.
std::size_t countLine(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The question mark appears for two of the 21 pairs, t or x together with Theta_fr. The pair "t,x"
// is also complete before Theta_ra comes up, yet its prompt has no question mark, so the condition
// names the pairs instead of deriving them.
TEST_F(SelectionTest, ThetaRfPromptEndsInQuestionMarkOnlyWhenFixedInTheThetaRaBlock) {
    for (const PairCase& c : pairCases) {
        SCOPED_TRACE(c.pair);
        SimulationParameters p = exampleChamber();
        SweepPlan plan;
        selectSweepVariables(p, plan, ioWithResultsFile(c.replies));
        io_->results.close();
        const bool fixedInRaBlock = std::string(c.pair) == "t,Theta_fr" || std::string(c.pair) == "x,Theta_fr";
        std::vector<std::string> lines = screenLines();
        EXPECT_EQ(countLine(lines, " Please provide Theta_rf value (/m)?"), fixedInRaBlock ? 1u : 0u);
        std::filesystem::remove("RUN00.TXT");
        // Without this the prompt printed for "t,Theta_fr" would be counted again for the pairs
        // after it.
        screen_.str("");
    }
}

// The last script declines t, x, Theta_fr, Theta_ra and Theta_cc. Two variables are still needed
// and two constants are left, so 44 and 4.4 follow 33 directly, with no yes/no reply between them.
TEST_F(SelectionTest, AllDeclinedSweepsThetaArAndThetaRfAsAPairWithoutAsking) {
    SimulationParameters p = exampleChamber();
    SweepPlan plan;
    selectSweepVariables(p, plan, ioWithResultsFile(pairCases.back().replies));
    std::vector<std::string> lines = screenLines();
    auto at = std::find(lines.begin(), lines.end(), " You need to change the last two frequencies");
    ASSERT_NE(at, lines.end());
    // The text is compared to the letter, with its words broken at the line ends, its padding and
    // its mixed spelling of theta_ar. As the tail runs to the end of the screen, an extra line
    // after the last one fails too.
    const std::vector<std::string> expected = {
        " You need to change the last two frequencies",
        " ",
        " You need to set the interval over which Theta_ar will be varied. For this, plea",
        " se choose the initial/lowest Theta_ar value and the increment below. Remember t",
        " hat the maximum Theta_ar value will be =initial value+9*increment",
        " Set the initial theta_ar value (/s)",
        " Interval between theta_ar value (/s)",
        " ",
        "Theta_ar0=                                44.000 /s                 ",
        "Increment Theta_ar=                        4.400  /s                ",
        "Total number of Theta_ar values=            10",
        " You need to set the interval over which Theta_rf will be varied. For this, plea",
        " se choose the initial/lowest Theta_rf value and the increment below. Remember t",
        " hat the maximum Theta_rf value will be =initial value+9*increment",
        " Set the initial Theta_rf value, (/m)",
        " Increment for Theta_rf value, (/m)",
        "Theta_rf0=                                55.000 /m                 ",
        "Increment Theta_rf=                        5.500 /m                 ",
        "Total number of Theta_rf values=            10",
        " Does the system have transmigration?",
        " if YES, input 1",
        " if NO, input 0",
        " No transmigration",
    };
    std::vector<std::string> tail(at, lines.end());
    EXPECT_EQ(tail, expected);
}

// The script takes x and declines the four constants up to Theta_ar, which is fixed at 44. One
// variable is then missing and Theta_rf is the sole candidate, so it gets 55 and 5.5 without a
// question. The final 1 and 600 switch transmigration on.
TEST_F(SelectionTest, OneChosenAndThetaArDeclinedForcesThetaRfAfterFixingThetaAr) {
    SimulationParameters p = exampleChamber();
    SweepPlan plan;
    selectSweepVariables(p, plan, ioWithResultsFile("0\n100\n1\n0\n11\n0\n22\n0\n33\n0\n44\n55\n5.5\n1\n600\n"));
    std::vector<std::string> lines = screenLines();
    auto at = std::find(lines.begin(), lines.end(), " Do you wish to choose Theta_ar as an output variable?");
    ASSERT_NE(at, lines.end());
    const std::vector<std::string> expected = {
        " Do you wish to choose Theta_ar as an output variable?",
        " If YES, input 1",
        " If NO, input 0",
        " ",
        " Please provide Theta_ar value (/s)",
        "Theta_ar=                                 44.000 /s                 ",
        " You have chosen Theta_rf as a variable",
        " You need to set the interval over which Theta_rf will be varied. For this, plea",
        " se choose the initial/lowest Theta_rf value and the increment below. Remember t",
        " hat the maximum Theta_rf value will be =initial value+9*increment",
        " Set the initial Theta_rf value (/m)",
        " Increment for Theta_rf value (/m)",
        "Theta_rf0=                                55.000 /m                 ",
        "Increment Theta_rf=                        5.500 /m                 ",
        "Total number of Theta_rf values=            10",
        " Does the system have transmigration?",
        " if YES, input 1",
        " if NO, input 0",
        " Input the time taken for adherent cells to transmigrate, (s)",
        "Time for transmigration:                 600.000s                   ",
    };
    EXPECT_EQ(std::vector<std::string>(at, lines.end()), expected);
    EXPECT_TRUE(p.rates.hasTransmigration);
    EXPECT_EQ(p.rates.transmigrationTime, 600.0);
    // The factor is 0.693 in single precision, widened to double. With 600 s the rate is about
    // 1.155e-3 /s, and the exact comparison would fail with a double 0.693.
    EXPECT_EQ(p.derived.transmigrationRate, 0.6930000185966492 / 600.0);
}

TEST_F(SelectionTest, AnEmptyLineFollowsTheThetaRaOutcomeWhateverTheAnswer) {
    // x chosen, Theta_fr declined: the Theta_ra question is asked; a no, then a yes.
    for (const char* script : {"0\n100\n1\n0\n11\n0\n22\n1\n33\n3.3\n44\n55\n0\n",
                               "0\n100\n1\n0\n11\n1\n22\n2.2\n33\n44\n55\n0\n"}) {
        SimulationParameters p = exampleChamber();
        SweepPlan plan;
        selectSweepVariables(p, plan, ioWithResultsFile(script));
        std::vector<std::string> lines = screenLines();
        // Read from the plan rather than from the script: one value means that Theta_ra was fixed,
        // ten that it was swept. This decides which line closes the Theta_ra part on the screen.
        const bool declined = plan.sweep(RateConstant::ra).valueCount == 1;
        const std::string lastOfRa = declined ? "Theta_ra=                                 22.000 /m                 "
                                              : "Total number of Theta_ra values=            10";
        auto at = std::find(lines.begin(), lines.end(), lastOfRa);
        ASSERT_NE(at, lines.end());
        // Guards the dereference of at + 1 below, in case the Theta_ra line is the last on the
        // screen.
        ASSERT_NE(at + 1, lines.end());
        EXPECT_EQ(*(at + 1), " ");
        io_->results.close();
        std::filesystem::remove("RUN00.TXT");
        screen_.str("");
    }
}

TEST_F(SelectionTest, TotalTimeGivesTheOutputStepCount) {
    // One output step lasts 0.02 (single precision) times 2b / vs seconds.
    SimulationParameters p = exampleChamber();
    // The factor is 0.02f written out as a double. The plan's outputStep is compared with the same
    // digits, so a double 0.02 would not match.
    const double stepSeconds = ((2.0 * p.chamber.halfHeight) / p.derived.settlingVelocity) * 0.019999999552965164;
    // The count is rounded up and is at least 1: half a step gives 1, 25.5 steps give 26 and a
    // total time of 0 still gives 1. The factor 1.0001 lies about 1.7e-4 s past a full step, well
    // above the six decimals that std::to_string keeps, so the script still carries it.
    const std::vector<std::pair<double, std::int32_t>> cases = {
        {0.5 * stepSeconds, 1}, {stepSeconds * 1.0001, 2}, {25.5 * stepSeconds, 26}, {0.0, 1}};
    for (const auto& [total, count] : cases) {
        SweepPlan plan;
        // The dialogue writes into the parameters, so each case works on a fresh copy.
        SimulationParameters q = p;
        std::string script = "0\n" + std::to_string(total) + "\n1\n1\n11\n1.1\n22\n33\n44\n55\n0\n";
        selectSweepVariables(q, plan, ioWithResultsFile(script));
        EXPECT_EQ(plan.timeStepCount, count) << total;
        EXPECT_EQ(plan.outputStep, 0.019999999552965164);
        io_->results.close();
        std::filesystem::remove("RUN00.TXT");
    }
}

} // namespace
} // namespace flowchamber
