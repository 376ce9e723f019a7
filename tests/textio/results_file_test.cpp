// The results file: CR LF line ends, lines kept as they are written, a fatal stop when it cannot
// be created.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include <flowchamber/textio/fatal_stop.hpp>
#include <flowchamber/textio/results_file.hpp>

namespace flowchamber {
namespace {

class ResultsFileTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time out of
        // each other's folders.
        folder_ = std::filesystem::temp_directory_path() /
                  ("flowchamber_results_" + std::to_string(::getpid()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string path(const char* name) const { return (folder_ / name).string(); }
    // Binary mode keeps CR LF as two bytes on platforms that would otherwise translate line ends.
    static std::string bytesOf(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path folder_;
};

// The first comparison opens the file a second time while results still holds it, so a line kept
// in a buffer would be missing. writeLine adds only the line end, whereas a message also gets its
// leading blank, even when it has no items.
TEST_F(ResultsFileTest, LinesEndWithCrLfAndAreOnDiskBeforeTheClose) {
    ResultsFile results;
    results.create(path("RUN01.TXT"));
    results.writeLine("trailing blanks stay   ");
    writeFileMessage(results, {std::string_view("Flow Chamber Dimension")});
    writeFileMessage(results, {});
    const std::string expected = "trailing blanks stay   \r\n Flow Chamber Dimension\r\n \r\n";
    EXPECT_EQ(bytesOf(path("RUN01.TXT")), expected) << "every line is flushed as it is written";
    results.close();
    EXPECT_FALSE(results.isOpen());
    EXPECT_EQ(bytesOf(path("RUN01.TXT")), expected);
}

// The old text is longer than the new one, so a file opened without being emptied would keep its
// tail behind the five bytes of "new" and its line end.
TEST_F(ResultsFileTest, CreatingReplacesAnEarlierRun) {
    {
        // The block closes this stream, and so writes its text out, before the file is created
        // again.
        std::ofstream old(path("RUN02.TXT"), std::ios::binary);
        old << "an old run that was much longer\r\n";
    }
    ResultsFile results;
    results.create(path("RUN02.TXT"));
    results.writeLine("new");
    results.close();
    EXPECT_EQ(bytesOf(path("RUN02.TXT")), "new\r\n");
}

// The parent folder does not exist and create does not make it. The message must hold the full
// path as it was passed in.
TEST_F(ResultsFileTest, AFileThatCannotBeCreatedIsAFatalStopNamingIt) {
    ResultsFile results;
    const std::string name = path("no such folder/RUN03.TXT");
    try {
        results.create(name);
        ADD_FAILURE() << "no stop";
    } catch (const FatalStop& stop) {
        EXPECT_NE(std::string(stop.what()).find(name), std::string::npos) << stop.what();
    }
}

} // namespace
} // namespace flowchamber
