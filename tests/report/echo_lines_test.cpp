// Echo lines: the label in 40 columns, the value in 8 (or the count in 6), the unit in 20.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

#include <flowchamber/report/echo_lines.hpp>

namespace flowchamber {
namespace {

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// The two labels differ only in the final d, so label41 cut at column 40 must give exactly
// label40.
const std::string label40 = "Fraction of the floor that cells may hol";   // 40 characters
const std::string label41 = "Fraction of the floor that cells may hold"; // 41 characters

struct ValueCase {
    std::string label;
    double value;
    std::string unit;
    std::string expected;
};

TEST(ValueEchoLine, LaysOutLabelValueAndUnitIn68Columns) {
    // The limits of the value field follow from its 8 columns with three decimals. 9999.999 fills
    // them exactly, while 9999.9996 rounds to 10000.000, nine characters, and becomes eight stars.
    // With a minus sign -999.999 is the last that fits. An overlong value never pushes the unit
    // out of its column.
    const ValueCase cases[] = {
        {"Shear stress:", 2.0, " dyn/cm^2", "Shear stress:" + blanks(27) + "   2.000" + " dyn/cm^2" + blanks(11)},
        {label40, 1.0, " cm", label40 + "   1.000 cm" + blanks(17)},
        {label41, 1.0, " cm", label40 + "   1.000 cm" + blanks(17)},
        {"Fraction max. occupied area:", 0.5, " ", "Fraction max. occupied area:" + blanks(12) + "   0.500" + blanks(20)},
        {"Fraction max. occupied area:", 0.5, "", "Fraction max. occupied area:" + blanks(12) + "   0.500" + blanks(20)},
        {"Theta_cc:", -0.5, " ", "Theta_cc:" + blanks(31) + "  -0.500" + blanks(20)},
        {"Big:", 9999.999, " s", "Big:" + blanks(36) + "9999.999 s" + blanks(18)},
        {"Too big:", 9999.9996, " s", "Too big:" + blanks(32) + "********" + " s" + blanks(18)},
        {"Negative:", -999.999, " s", "Negative:" + blanks(31) + "-999.999 s" + blanks(18)},
        {"Too negative:", -1000.0, " s", "Too negative:" + blanks(27) + "******** s" + blanks(18)},
        {"Cell Radius a:", 1e-6, " m", "Cell Radius a:" + blanks(26) + "   0.000 m" + blanks(18)},
        {"Unit cut:", 1.0, " cells per millilitre of medium", "Unit cut:" + blanks(31) + "   1.000 cells per millilitr"},
    };
    for (const ValueCase& c : cases) {
        std::string line = valueEchoLine(c.label, c.value, c.unit);
        EXPECT_EQ(line, c.expected) << c.label;
        // 40 columns of label, 8 of value and 20 of unit make 68, whether the texts were padded or
        // cut.
        EXPECT_EQ(line.size(), 68u) << c.label;
    }
}

TEST(CountEchoLine, LaysOutLabelAndCountIn46Columns) {
    struct Case { std::string label; std::int32_t count; std::string expected; };
    // -12345 fills the 6 count columns exactly and so touches the label; 1234567 needs seven and
    // is replaced by six stars.
    const Case cases[] = {
        {"Total number of Theta_fr values=", 10, "Total number of Theta_fr values=" + blanks(8) + "    10"},
        {label41, -12345, label40 + "-12345"},
        {"Too many:", 1234567, "Too many:" + blanks(31) + "******"},
    };
    for (const Case& c : cases) {
        std::string line = countEchoLine(c.label, c.count);
        EXPECT_EQ(line, c.expected) << c.label;
        EXPECT_EQ(line.size(), 46u) << c.label;
    }
}

// A console that checks, at every line it receives, that the results file already holds it.
class FileFirstConsole : public std::stringbuf {
public:
    explicit FileFirstConsole(std::string path) : path_(std::move(path)) {}
    int linesSeenInFileFirst = 0;

protected:
    // The stream calls this at each flush, so a line is counted only if it is flushed on its own.
    // It relies on the text shown so far ending with a line end, which pop_back removes again.
    int sync() override {
        std::string shown = str();
        // The file is opened afresh at each flush, so only what has really been written out is
        // seen. A line still held in a buffer is not found, and the final count stays below 2.
        std::ifstream in(path_, std::ios::binary);
        std::string file(std::istreambuf_iterator<char>(in), {});
        // The search starts before the closing line end, so it finds the end of the previous line.
        // For the first line there is none, and the text is taken from position 0.
        std::size_t lineStart = shown.rfind('\n', shown.size() - 2);
        std::string lastLine = shown.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
        lastLine.pop_back();
        if (file.find(lastLine + "\r\n") != std::string::npos) ++linesSeenInFileFirst;
        return 0;
    }

private:
    std::string path_;
};

TEST(EchoValue, WritesTheSameLineToTheResultsFileFirstThenToTheConsole) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("flowchamber_echo_" + std::to_string(::getpid()));
    // The folder name carries the process id, so test processes running side by side do not share
    // a file.
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "RUN05.TXT").string();
    std::istringstream replies;
    FileFirstConsole console(path);
    // The stream uses the console buffer without owning it; the buffer is declared first and
    // therefore outlives it.
    std::ostream screen(&console);
    {
        RunIo io{NumberSource{replies, "console input", ""}, screen, ResultsFile{}};
        io.results.create(path);
        echoValue(io, "Shear stress:", 2.0, " dyn/cm^2");
        echoCount(io, "Total number of Theta_fr values=", 10);
        io.results.close();
    }
    const std::string valueLine = "Shear stress:" + blanks(27) + "   2.000 dyn/cm^2" + blanks(11);
    const std::string countLine = "Total number of Theta_fr values=" + blanks(8) + "    10";
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), valueLine + "\r\n" + countLine + "\r\n");
    // The texts are the same in both places, but the file ends its lines with CR LF and the
    // console with LF alone.
    EXPECT_EQ(console.str(), valueLine + "\n" + countLine + "\n");
    EXPECT_EQ(console.linesSeenInFileFirst, 2);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace flowchamber
