// The tables at the end of the results file, read back byte for byte from a real file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <flowchamber/report/results_report.hpp>

namespace flowchamber {
namespace {

// Takes at most 15 characters: a longer text would wrap the unsigned subtraction round to a huge
// count.
std::string rightIn15(const std::string& text) { return std::string(15 - text.size(), ' ') + text; }
std::string blanks(std::size_t n) { return std::string(n, ' '); }

// 45 characters with the arrow head. With one leading blank and a 15-column label, the arrow line
// comes to 61.
const std::string arrow = std::string(44, '-') + ">";
const std::string barField = blanks(14) + "|";
const std::string stars15(15, '*');

// Writes the report into a file of its own and gives back the file's bytes.
class ReportFile : public testing::Test {
protected:
    // Process id and test name together give each test its own folder, so tests may run at the
    // same time without reading each other's file.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("flowchamber_report_" + std::to_string(::getpid()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string writeAndRead(bool hasTransmigration, const ResultTables& tables) {
        const std::string path = (folder_ / "RUN07.TXT").string();
        ResultsFile results;
        results.create(path);
        // A line written first shows that the report is appended to the open file and does not
        // start it anew.
        results.writeLine("earlier line");
        writeReport(hasTransmigration, tables, results);
        // The check comes before the read because the file's bytes are certain to be complete only
        // once it is closed.
        EXPECT_FALSE(results.isOpen()) << "the report closes the results file";
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The lines after the one written before the report, each without its CR LF.
    static std::vector<std::string> reportLines(const std::string& bytes) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        // A line ends only at the pair CR LF; a lone LF would stay inside a line and spoil its
        // comparison. After the last pair, start is the position behind it, so it equals the size
        // only if no text is left over.
        for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(bytes.substr(start, end - start));
        }
        EXPECT_EQ(start, bytes.size()) << "every line, the last included, ends with CR LF";
        if (lines.empty() || lines.front() != "earlier line") {
            ADD_FAILURE() << "the lines written before the report are lost";
            // With no lines returned, the ASSERT_EQ on the line count stops each test before it
            // indexes into them.
            return {};
        }
        lines.erase(lines.begin());
        return lines;
    }

    std::filesystem::path folder_;
};

// Tables whose every cell shows where it sits: cell (i, j) is 100 i + j + 0.25.
ResultTables numberedTables() {
    ResultTables tables;
    tables.rowLabel = "time(s)        ";
    tables.columnLabel = "theta_cc       ";
    for (int k = 1; k <= 10; ++k) {
        tables.rowValues(k) = 1.5 * k;
        tables.columnValues(k) = 0.1 * k;
    }
    for (int i = 1; i <= 10; ++i) {
        for (int j = 1; j <= 10; ++j) {
            tables.rolling(i, j) = 100.0 * i + j + 0.25;
            // The sign and the factor tell the tables apart as well as the cells: cell (2, 3) is
            // 203.25 in the rolling table, -203.25 in the adherent and 2003.25 in the
            // transmigrated one. A swapped table, row or column therefore shows up.
            tables.adherent(i, j) = -(100.0 * i + j + 0.25);
            tables.transmigrated(i, j) = 1000.0 * i + j + 0.25;
        }
    }
    return tables;
}

std::string cellText(double magnitude, bool negative) {
    std::ostringstream s;
    // The cast drops the fraction, which is .25 in each cell, and the text puts it back with the
    // three decimals of the report.
    s << (negative ? "-" : "") << static_cast<long>(magnitude) << ".250";
    return rightIn15(s.str());
}

// Builds the 14 lines of one table: title, arrow line, header, ten rows and a closing line with
// one blank. rowScale and negative must match the formula that numberedTables uses for that table.
std::vector<std::string> expectedBlock(const std::string& title, double rowScale, bool negative) {
    std::vector<std::string> lines{" " + title, " " + arrow + "theta_cc" + blanks(7)};
    // The first column value is expected with two decimals, 0.10, and the nine after it with
    // three.
    std::string header = barField + rightIn15("p1\\p2") + rightIn15("0.10");
    for (const char* value : {"0.200", "0.300", "0.400", "0.500", "0.600", "0.700", "0.800", "0.900", "1.000"}) {
        header += rightIn15(value);
    }
    lines.push_back(header);
    const char* rowValues[] = {"1.50", "3.00", "4.50", "6.00", "7.50", "9.00", "10.50", "12.00", "13.50", "15.00"};
    for (int i = 1; i <= 10; ++i) {
        // The first field draws an arrow down the side of the table: a bar in rows 1 to 8, the
        // head V in row 9 and the row label in row 10.
        std::string first = i <= 8 ? barField : i == 9 ? blanks(14) + "V" : "time(s)" + blanks(8);
        std::string row = first + rightIn15(rowValues[i - 1]);
        for (int j = 1; j <= 10; ++j) row += cellText(rowScale * i + j, negative);
        lines.push_back(row);
    }
    lines.push_back(" ");
    return lines;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(ReportFile, WithTransmigrationWritesThreeTablesAndEndsWithTwoEmptyLinesBeforeEnd) {
    std::vector<std::string> lines = reportLines(writeAndRead(true, numberedTables()));

    std::vector<std::string> expected = joined({
        {" ", " *Simulation Results:", " "},
        expectedBlock("Table I: Rolling Cell Density (cells/cm^2)", 100.0, false),
        expectedBlock("Table II: Total Adherent Cell Density (cells/cm^2)", 100.0, true),
        expectedBlock("Table III: Total Transmigration Cell Density (cells/cm^2)", 1000.0, false),
        {" ", " *End"},
    });
    // 3 opening lines, three blocks of 14 and 2 closing lines make 47. The assertion also guards
    // the indexing in the loop below.
    ASSERT_EQ(lines.size(), 3u + 3 * 14 + 2);
    for (std::size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(lines[n], expected[n]) << "report line " << n + 1;
}

TEST_F(ReportFile, WithoutTransmigrationWritesTwoTablesAndTheInfiniteTimeLine) {
    std::vector<std::string> lines = reportLines(writeAndRead(false, numberedTables()));

    // The tables passed in do hold transmigration values, so it is the flag and not the data that
    // replaces the third table by the one-line message.
    std::vector<std::string> expected = joined({
        {" ", " *Simulation Results:", " "},
        expectedBlock("Table I: Rolling Cell Density (cells/cm^2)", 100.0, false),
        expectedBlock("Table II: Total Adherent Cell Density (cells/cm^2)", 100.0, true),
        {" No transmigration cells since it takes infinite time", " ", " *End"},
    });
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(lines[n], expected[n]) << "report line " << n + 1;
}

TEST_F(ReportFile, ArrowLineAndRowsHaveTheirFixedWidths) {
    std::vector<std::string> lines = reportLines(writeAndRead(true, numberedTables()));
    ASSERT_EQ(lines.size(), 47u);
    // Blocks start after the 3 opening lines and then every 14 lines. From block + 2 on come the
    // header and ten rows, each with 12 fields of 15 columns, hence 180.
    for (std::size_t block : {3u, 17u, 31u}) {
        EXPECT_EQ(lines[block + 1].size(), 61u) << "arrow line";
        for (std::size_t row = block + 2; row < block + 13; ++row) EXPECT_EQ(lines[row].size(), 180u) << row;
    }
}

// Cells that were never filled, axis values that do not fit and labels that were never set.
TEST_F(ReportFile, UnfilledTablesAndOverlongNumbers) {
    ResultTables tables;
    // With three decimals this needs 16 characters and must turn into stars, while 99999999999.999
    // on the next line fills the 15 columns exactly.
    tables.rolling(1, 1) = 123456789012.5;
    tables.rolling(1, 2) = 99999999999.999;
    tables.rolling(1, 3) = -0.5;
    tables.rolling(1, 4) = 0.5;
    tables.rowValues(2) = 1234567890123.0; // 16 characters with two decimals
    // Rounds to zero at two decimals and is expected as 0.00, without a minus sign.
    tables.columnValues(1) = -0.004;
    std::vector<std::string> lines = reportLines(writeAndRead(false, tables));
    ASSERT_EQ(lines.size(), 34u);

    EXPECT_EQ(lines[4], " " + arrow + blanks(15));
    // Columns 0 to 29 hold the bar and the corner text, so the column values start at 30. The
    // second one was never filled and prints as 0.000.
    EXPECT_EQ(lines[5].substr(30, 30), rightIn15("0.00") + rightIn15("0.000"));
    EXPECT_EQ(lines[6].substr(30, 60),
              stars15 + rightIn15("99999999999.999") + rightIn15("-0.500") + rightIn15("0.500"));
    EXPECT_EQ(lines[6].substr(90, 15), rightIn15("0.000"));
    EXPECT_EQ(lines[7].substr(15, 15), stars15);
    EXPECT_EQ(lines[15].substr(0, 30), blanks(15) + rightIn15("0.00"));
}

} // namespace
} // namespace flowchamber
