/*
 * Tests the start of a run: turning the run number into file name characters, reading DATA.TXT and
 * the typed reply, and refusing input or plans that cannot run. The set-up tests prepare DATA.TXT
 * in the working directory, hand scripted replies to setUpRun through startIo, then look at the
 * parameters, the screen and the results file. Refusals arrive as FatalStop, whose text is
 * searched for key words. The plan check works on hand-filled parameters and touches no files.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classic/run_dialogue.hpp"
#include "classic/run_setup_rules.hpp"
#include "classic/sweep_rules.hpp"
#include "dialogue_fixture.hpp"
#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/textio/fatal_stop.hpp>

namespace flowchamber {
namespace {

using testing::DialogueFixture;

TEST(RunDigits, FollowTheCharacterCodeArithmetic) {
    // From 10 up the characters are '0' + n / 10 and '0' + n % 10, so 255 gives 25 + 48 = 73, 'I',
    // then '5'. Below 10 the first is '0' and the second '0' + n, so -2 gives '.'. The NUL case
    // needs the character list, since a plain literal would end at the NUL.
    const std::vector<std::pair<std::int32_t, std::string>> cases = {
        {7, "07"}, {0, "00"}, {99, "99"}, {10, "10"}, {100, ":0"}, {-2, "0."}, {-1, "0/"},
        {-48, std::string{'0', '\0'}}, {255, "I5"}};
    for (const auto& [number, digits] : cases) EXPECT_EQ(runDigitsOf(number), digits) << number;
}

TEST(RunDigits, ThatWouldBreakTheFileNameAreRefused) {
    // Only the characters are judged, not the number: 100 passes here as ":0", yet setUpRun
    // refuses it for its range.
    EXPECT_TRUE(isSafeInFileName("07"));
    EXPECT_TRUE(isSafeInFileName(":0"));
    EXPECT_TRUE(isSafeInFileName("0."));
    // '/', NUL, line feed, carriage return, DEL, backslash
    for (std::int32_t n : {-1, -48, -38, -35, 790, 440})
        EXPECT_FALSE(isSafeInFileName(runDigitsOf(n))) << n;
}

class SetUpTest : public DialogueFixture {
protected:
    // Binary mode keeps the mixed \r\n and \n endings as written. The temporary stream closes at
    // the end of the statement, so the text is on disk before setUpRun reads it.
    void writeDataFile(const std::string& text) { std::ofstream("DATA.TXT", std::ios::binary) << text; }
    std::string fatalMessageOf(const std::string& replies) {
        try {
            SimulationParameters p;
            setUpRun(p, startIo(replies));
        } catch (const FatalStop& stop) {
            return stop.what();
        }
        // No expected word occurs in this text, so a run that fails to stop also fails the
        // caller's search.
        return "no stop";
    }
};

TEST_F(SetUpTest, ReadsNotesAndBlankLinesAsTheBareNumbersAndConvertsAfterEchoing) {
    // Nine values count, one per non-blank line, and text after a number is dropped. The tenth
    // line would be a conversion error if it were read as a number, so it also shows that reading
    // ends after nine.
    writeDataFile("0.005 inch\r\n\r\n2.5, cm\n2.0\n\n  1.0D0 cp\n1.077\n1.000/ g/ml\n4.25\n0.35\n0.55 fraction\nignored\n");
    SimulationParameters p;
    setUpRun(p, startIo("7\n"));
    EXPECT_EQ(p.runDigits, "07");
    EXPECT_EQ(p.chamber.halfHeight, 0.005 * 0.0254);
    // The factor is 0.01 in single precision widened to double; the comparison is exact, so a
    // plain 0.01 would fail.
    EXPECT_EQ(p.chamber.width, 2.5 * 0.009999999776482582);
    EXPECT_EQ(p.chamber.cellRadius, 4.25 * 1e-6);
    EXPECT_EQ(p.chamber.cellDensity, 1077.0);
    EXPECT_EQ(p.chamber.maxOccupiedFraction, 0.55);
    io_->results.close();
    const std::vector<std::string> expected = {
        " Run number   07:Simulation Result",
        " ",
        " *Default Parameters for Simulation",
        " Flow Chamber Dimension",
        "Half Flow Chamber Height b:                0.005 inch               ",
        "Flow Chamber Width w:                      2.500 cm                 ",
        "Flow Chamber Length L:                     2.000 cm                 ",
        " ",
        " Cell and Medium properties",
        "Medium Viscosity:                          1.000 cp                 ",
        "Cell Density:                              1.077 g/ml               ",
        "Medium Density:                            1.000 g/ml               ",
        "Cell Radius a:                             4.250 micro-meter        ",
        "Cell Microvilli length:                    0.350 micro-meter        ",
        "Fraction max. occupied area:               0.550                    ",
    };
    // The echo keeps the units of DATA.TXT, such as 4.250 micro-meter, while p already holds
    // 4.25e-6.
    EXPECT_EQ(resultsLines("RUN07.TXT"), expected);
    std::vector<std::string> screen = screenLines();
    ASSERT_GE(screen.size(), 8u);
    EXPECT_EQ(screen[5], " Output from this run is stored in file:  RUN07.TXT");
    EXPECT_EQ(std::count(screen.begin(), screen.end(), " *Default Parameters for Simulation"), 0);
    EXPECT_EQ(screen.back(), " Please change them from file DATA.TXT");
}

TEST_F(SetUpTest, ASecondRunWithTheSameNumberReplacesTheFile) {
    writeDataFile("1\n1\n1\n1\n1\n1\n1\n1\n1\n");
    // The old content is far longer than the new, so writing over it without truncating would
    // leave a tail of x as a sixteenth line.
    std::ofstream("RUN00.TXT") << std::string(10000, 'x');
    SimulationParameters p;
    setUpRun(p, startIo("0\n"));
    io_->results.close();
    EXPECT_EQ(resultsLines("RUN00.TXT").size(), 15u);
}

TEST_F(SetUpTest, FatalStopsNameTheFaultAndTheStream) {
    struct Case {
        const char* data; // nullptr: no DATA.TXT
        const char* replies;
        std::vector<const char*> words;
    };
    // A comma directly between digits is refused, whereas the "2.5, cm" of the reading test is
    // accepted because a blank follows the comma.
    const std::vector<Case> cases = {
        {nullptr, "7\n", {"end-of-file during read", "DATA.TXT"}},
        {"1\n2\n3\n", "7\n", {"end-of-file during read", "DATA.TXT"}},
        {"1\n2\nthree\n4\n5\n6\n7\n8\n9\n", "7\n", {"input conversion error", "DATA.TXT line 3"}},
        {"1\n1\n1\n1\n1\n1\n1\n1\n1\n", "seven\n", {"input conversion error", "console input"}},
        {"1\n1\n1\n1\n1\n1\n1\n1\n1\n", "2.5\n", {"input conversion error", "console input"}},
        {"1\n1\n1\n1\n1\n1\n1\n1\n1\n", "", {"end-of-file during read", "console input"}},
        {"1\n1\n1\n1\n1\n1\n1\n1\n1\n", "-1\n", {"run number -1", "outside 0 to 99"}},
        {"1\n1\n1\n1\n1\n1\n1\n1\n1\n", "100\n", {"run number 100", "outside 0 to 99"}},
        {"1\n1\n1,5\n1\n1\n1\n1\n1\n1\n", "7\n", {"DATA.TXT line 3", "\"1,5\" has a decimal comma"}},
    };
    for (const Case& c : cases) {
        // A preceding case leaves its DATA.TXT behind, which would turn a nullptr case into a run
        // with data.
        std::filesystem::remove("DATA.TXT");
        if (c.data != nullptr) writeDataFile(c.data);
        const std::string message = fatalMessageOf(c.replies);
        for (const char* word : c.words) EXPECT_NE(message.find(word), std::string::npos) << message;
    }
}

TEST_F(SetUpTest, AMissingDataFileIsLeftBehindEmptyAndNoResultsFileIsMade) {
    fatalMessageOf("7\n");
    EXPECT_TRUE(std::filesystem::exists("DATA.TXT"));
    EXPECT_EQ(std::filesystem::file_size("DATA.TXT"), 0u);
    EXPECT_FALSE(std::filesystem::exists("RUN07.TXT"));
    const std::vector<std::string> banner = {" If you make a MISTAKE when inputting parameters,",
                                             " Please type Ctrl+C to abort the program", " ",
                                             " ******START******"};
    EXPECT_EQ(screenLines(), banner);
}

TEST(PlanCheck, TimeSweepWithFewerThanTenStepsIsRefusedWithAWorkingTotalTime) {
    SimulationParameters p;
    p.chamber.halfHeight = 0.005 * 0.0254;
    p.derived.settlingVelocity = 3.0e-6;
    SweepPlan plan;
    plan.outputStep = static_cast<double>(0.02f);
    plan.swept = testing::sweptPairOf("t,Theta_fr");
    p.totalTime = 10.0;
    // A step lasts outputStep * 2 * halfHeight / settlingVelocity = 0.02 * 2 * 1.27e-4 / 3e-6,
    // about 1.69 s, so 10 s span only about 5.9 steps.
    plan.timeStepCount = timeStepCountOf(p, plan.outputStep);
    ASSERT_LT(plan.timeStepCount, 10);
    try {
        checkPlanIsRunnable(p, plan);
        FAIL() << "no stop";
    } catch (const FatalStop& stop) {
        const std::string message = stop.what();
        const std::string marker = "at least ";
        const std::size_t at = message.find(marker);
        ASSERT_NE(at, std::string::npos) << message;
        // The advised time is fed back and must give exactly ten steps, so it may be neither
        // rounded down below the limit nor generously high. stod stops at the first character
        // after the number.
        p.totalTime = std::stod(message.substr(at + marker.size()));
        EXPECT_EQ(timeStepCountOf(p, plan.outputStep), 10) << message;
    }
    // plan.timeStepCount still holds the count from 10 s, because only p.totalTime was changed, so
    // this plan passes with fewer than ten steps.
    plan.swept = testing::sweptPairOf("Theta_ar,Theta_rf"); // without t a single step is fine
    EXPECT_NO_THROW(checkPlanIsRunnable(p, plan));
}

} // namespace
} // namespace flowchamber
