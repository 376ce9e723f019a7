/*
 * Tests the reading of untrusted input files, the check whether two paths name one file, and the
 * escaping of CSV text fields. The file tests share a fixture that gives them an empty temporary
 * folder, in which they create real pipes, links and oversized files. The CSV test needs no folder
 * and runs from a table of inputs and expected fields.
 */
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <flowchamber/testing/files.hpp>
#include <flowchamber/textio/csv_text.hpp>
#include <flowchamber/textio/input_file.hpp>

namespace flowchamber {
namespace {

namespace fs = std::filesystem;

class InputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test binaries that run at the same time out of each other's folder.
        folder = fs::temp_directory_path() / ("flowchamber-input-file-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string path(const std::string& name) const { return (folder / name).string(); }
    fs::path folder;
};

TEST_F(InputFileTest, LinesComeBackWithoutTheirEndsAndTheLastOneWithoutAnEnd) {
    // Only the newline counts as a line's end: the carriage return stays in "one\r", and the empty
    // second line is still a line.
    testing::writeBytes(folder / "a.txt", "one\r\n\ntwo\nthree");
    InputFile in(path("a.txt"));
    std::string line;
    for (const char* expected : {"one\r", "", "two", "three"}) {
        ASSERT_TRUE(in.readLine(line, 100, 1000));
        EXPECT_EQ(line, expected);
    }
    EXPECT_FALSE(in.readLine(line, 100, 1000));
    EXPECT_EQ(in.linesRead(), 4);
}

// What must not be read: each refused at once, with the kind and the words a message uses.
TEST_F(InputFileTest, NamedPipesFoldersEndlessDevicesAndLongLinesAreRefusedWithoutWaiting) {
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    fs::create_directory(folder / "dir");
    // The whole file is 1507 bytes, below the total limit of 2048, so only the 1024-byte line
    // limit can refuse it.
    testing::writeBytes(folder / "long.txt", "short\n" + std::string(1500, 'x') + "\n");
    // The reverse case: no line holds a single character, but 3000 bytes exceed the total of 2048.
    testing::writeBytes(folder / "big.txt", std::string(3000, '\n'));
    struct Case {
        std::string path;
        InputFileError::Kind kind;
        std::string words;
        bool lines; // read by lines, else whole
    };
    for (const Case& c : {Case{path("pipe"), InputFileError::Kind::notAFile, "is a named pipe", false},
                          Case{path("dir"), InputFileError::Kind::folder, "is a folder", false},
                          Case{path("missing"), InputFileError::Kind::cannotOpen, "No such file", false},
                          Case{"/dev/zero", InputFileError::Kind::tooLarge, "is larger than 1 KiB", false},
                          Case{"/dev/zero", InputFileError::Kind::lineTooLong, "line 1 is longer than 1 KiB", true},
                          Case{path("long.txt"), InputFileError::Kind::lineTooLong, "line 2 is longer than 1 KiB", true},
                          Case{path("big.txt"), InputFileError::Kind::tooLarge, "is larger than 2 KiB", true}}) {
        SCOPED_TRACE(c.path);
        try {
            // Opening is inside the try as well, so a refusal may come from the constructor or
            // from the reading.
            InputFile in(c.path);
            std::string line;
            if (c.lines) {
                while (in.readLine(line, 1024, 2048)) {
                }
            } else {
                (void)in.readAll(1024);
            }
            ADD_FAILURE() << "read without a refusal";
        } catch (const InputFileError& error) {
            EXPECT_EQ(error.kind, c.kind) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
        }
    }
    // A character device is not refused for being one: this one ends at once and reads as empty
    // text.
    InputFile empty("/dev/null");
    EXPECT_EQ(empty.readAll(10), "");
}

TEST_F(InputFileTest, SameFileSeesThroughLinksAndOtherNames) {
    testing::writeBytes(folder / "a.txt", "a");
    // The same content as a.txt, so a comparison by bytes would wrongly call the two files the
    // same.
    testing::writeBytes(folder / "b.txt", "a");
    fs::create_symlink("a.txt", folder / "link");
    fs::create_hard_link(folder / "a.txt", folder / "hard");
    EXPECT_TRUE(sameFile(path("a.txt"), path("link")));
    EXPECT_TRUE(sameFile(path("hard"), path("link")));
    EXPECT_TRUE(sameFile(path("a.txt"), (folder / "." / "a.txt").string()));
    EXPECT_FALSE(sameFile(path("a.txt"), path("b.txt")));
    // A path that leads to no file gives false rather than an exception.
    EXPECT_FALSE(sameFile(path("a.txt"), path("missing")));
    EXPECT_FALSE(sameFile("", path("a.txt")));
}

TEST(CsvTextField, FormulasAreDisarmedAndSeparatorsQuoted) {
    // A leading sign alone does not decide: "-3" stays as it is, while "-2+3" gets an apostrophe.
    // The apostrophe goes in before the quoting, so for "=a,b" it sits inside the quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"A", "A"},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"-3", "-3"},   // a plain number stays one
        {"+2.5", "+2.5"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=a,b", "\"'=a,b\""},
        {"", ""},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(csvTextField(text), field) << text;
}

} // namespace
} // namespace flowchamber
