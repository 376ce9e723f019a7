// Invisible characters in what the user typed: the byte-order mark that Windows editors put in
// front of a file is skipped, and anything else that a terminal would not show is quoted by its
// code, so that a message never seems to refuse a plain number.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <flowchamber/textio/fatal_stop.hpp>
#include <flowchamber/textio/number_reader.hpp>
#include <flowchamber/textio/visible_text.hpp>

namespace flowchamber {
namespace {

TEST(VisibleText, ShowsEveryCharacterThatIsNotPrintableAsciiByItsCode) {
    struct Case {
        std::string text;
        std::size_t longest;
        std::string shown;
    };
    const Case cases[] = {
        {"0.005", 40, "0.005"},
        {"\xEF\xBB\xBF" "0.005", 40, "<U+FEFF>0.005"},          // a byte-order mark not at the start of a line 1
        {"\xC2\xA0" "1", 40, "<U+00A0>1"},                      // non-breaking space
        {"1\xE2\x80\x8B", 40, "1<U+200B>"},                     // zero-width space
        {"5\xC2\xB5m", 40, "5<U+00B5>m"},                       // a visible one is shown by its code as well
        {"\xF0\x9F\x98\x80", 40, "<U+1F600>"},
        {"\xFF" "2", 40, "<0xFF>2"},                            // not UTF-8
        {"\xE2\x80", 40, "<0xE2><0x80>"},                       // a sequence cut short
        {"\xC0\xAF", 40, "<0xC0><0xAF>"},                       // an overlong form
        {"a\tb\x1b", 40, "a?b?"},
        {"abcdef", 3, "abc..."},
        {"\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0", 2, "<U+00A0><U+00A0>..."},
    };
    for (const Case& c : cases) EXPECT_EQ(visibleText(c.text, c.longest), c.shown) << testing::PrintToString(c.text);
}

TEST(ByteOrderMark, IsSkippedAtTheStartOfTheFirstLineOnly) {
    struct Case {
        std::string input;
        double first;
        double second;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF" "0.005\n2\n", 0.005, 2.0},
        {"\xEF\xBB\xBF" "0.005 note\r\n2\r\n", 0.005, 2.0},
        {"\xEF\xBB\xBF\n\n7\n8\n", 7.0, 8.0},                   // a mark alone on the first line
        {"\xEF\xBB\xBF  3e2\n-1\n", 300.0, -1.0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        NumberSource source{in, "DATA.TXT", ""};
        EXPECT_EQ(readNumber(source), c.first) << testing::PrintToString(c.input);
        EXPECT_EQ(readNumber(source), c.second) << testing::PrintToString(c.input);
    }
    // On a later line it is no blank, and the message shows it.
    std::istringstream in("1\n\xEF\xBB\xBF" "2\n");
    NumberSource source{in, "DATA.TXT", ""};
    readNumber(source);
    try {
        readNumber(source);
        FAIL() << "a mark on line 2 was taken for part of a number";
    } catch (const FatalStop& stop) {
        EXPECT_NE(std::string(stop.what()).find("DATA.TXT line 2 (\"<U+FEFF>2\" is not a number)"), std::string::npos)
            << stop.what();
    }
    std::istringstream replies("\xEF\xBB\xBF" "42\n");
    NumberSource console{replies, "console input", ""};
    EXPECT_EQ(readInteger(console), 42);
}

} // namespace
} // namespace flowchamber
