// Message lines: the leading blank, integers in 12 columns and the cutting of long texts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <flowchamber/textio/console.hpp>
#include <flowchamber/textio/message_lines.hpp>

namespace flowchamber {
namespace {

// The letters run through the alphabet again and again, so a cut in the wrong place shows in the
// text: 79 is not a multiple of 26, and position 79 of letters(81) holds 'b', as 79 % 26 is 1.
std::string letters(std::size_t count, std::size_t offset = 0) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + (i + offset) % 26);
    return text;
}

// The lengths sit on the edges of the split: 80 is the longest text left whole, 81 the shortest
// one cut, and 158 is exactly two pieces of 79. The string views passed in the tests point into
// these strings, which live as long as the program.
const std::string text80 = letters(80);
const std::string text81 = letters(81);
const std::string text114 = letters(114);
const std::string text158 = letters(158);
const std::string text50 = letters(50);

struct MessageCase {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
};

// A text in front gets one blank before it, while an integer in front gets none beyond its own
// padding: -7 is ten blanks and two characters. The limit holds for each text and not for the
// joined line, so two texts of 50 stay on one line of 101 characters.
TEST(MessageLines, LayOutTextsAndIntegers) {
    const MessageCase cases[] = {
        {"a text", formatMessageLines({std::string_view("DONE")}), {" DONE"}},
        {"no items", formatMessageLines({}), {" "}},
        {"integer first", formatMessageLines({10, std::string_view("% completed......")}),
         {"          10% completed......"}},
        {"integer alone", formatMessageLines({-7}), {"          -7"}},
        {"integer after text", formatMessageLines({std::string_view("count"), 5, std::string_view(" cells")}),
         {" count           5 cells"}},
        {"texts joined", formatMessageLines({std::string_view("Run number   "), std::string_view("07"),
                                             std::string_view(":"), std::string_view("Simulation Result")}),
         {" Run number   07:Simulation Result"}},
        {"80 characters stay", formatMessageLines({std::string_view(text80)}), {" " + text80}},
        {"81 characters", formatMessageLines({std::string_view(text81)}),
         {" " + text81.substr(0, 79), " " + text81.substr(79)}},
        {"114 characters", formatMessageLines({std::string_view(text114)}),
         {" " + text114.substr(0, 79), " " + text114.substr(79)}},
        {"two whole pieces", formatMessageLines({std::string_view(text158)}),
         {" " + text158.substr(0, 79), " " + text158.substr(79)}},
        {"short texts are not cut", formatMessageLines({std::string_view(text50), std::string_view(text50)}),
         {" " + text50 + text50}},
    };
    for (const MessageCase& c : cases) EXPECT_EQ(c.lines, c.expected) << c.what;
}

// A text of 114 splits into 79 and 35, each behind its blank. An uncut text of 80 therefore gives
// a longer line, 81, than the first piece of a cut one, 80.
TEST(MessageLines, LongTextPiecesHaveTheLengthsOfTheSplit) {
    std::vector<std::string> lines = formatMessageLines({std::string_view(text114)});
    // This check ends the test when it fails, because the next lines index both elements.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 1u + 79);
    EXPECT_EQ(lines[1].size(), 1u + 35);
    EXPECT_EQ(formatMessageLines({std::string_view(text80)}).front().size(), 81u);
}

// A message without items still writes its leading blank, which is why the expected text ends in a
// blank between two newlines.
TEST(ConsoleMessage, EveryLineEndsWithANewline) {
    std::ostringstream screen;
    writeConsoleMessage(screen, {std::string_view(text114)});
    writeConsoleMessage(screen, {});
    EXPECT_EQ(screen.str(), " " + text114.substr(0, 79) + "\n " + text114.substr(79) + "\n \n");
}

} // namespace
} // namespace flowchamber
