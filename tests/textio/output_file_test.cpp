/*
 * Checks that an output file takes the place of an earlier one only when it is committed. Until
 * then the rows go to a separate path, and an object destroyed without a commit has to remove that
 * path again. The regular files live in a folder made afresh for each test, whose entries are
 * counted to find leftovers. A device has no earlier content to keep and is written in place.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <flowchamber/testing/files.hpp>
#include <flowchamber/textio/output_file.hpp>

namespace flowchamber {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::writeBytes;

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what a killed process with the same id may have left; a missing folder is no
        // error here.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {})); }
    const fs::path folder = fs::temp_directory_path() / ("flowchamber-output-file-" + std::to_string(::getpid()));
};

TEST_F(OutputFileTest, TheNameHoldsTheEarlierFileUntilCommitThenTheNewOneWithItsPermissions) {
    const fs::path name = folder / "rows.csv";
    writeBytes(name, "earlier\n");
    ::chmod(name.c_str(), 0640);
    {
        OutputFile out(name.string());
        EXPECT_TRUE(out.replacedOnCommit());
        out.write("a,1\n");
        out.write("b,2\n");
        EXPECT_EQ(readBytes(name), "earlier\n") << "a reader sees the earlier file while the new one is written";
        // The rows can be read before the commit, so they have already left the object's own
        // buffers.
        EXPECT_EQ(readBytes(out.pathWritten()), "a,1\nb,2\n");
        out.commit();
    }
    EXPECT_EQ(readBytes(name), "a,1\nb,2\n");
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions, which must be the 0640 set on
    // the earlier file.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), 1u) << "no temporary file is left";
}

TEST_F(OutputFileTest, AnAbandonedFileLeavesTheEarlierOneAndNoTemporaryFile) {
    const fs::path name = folder / "rows.csv";
    writeBytes(name, "earlier\n");
    {
        // The inner block makes the destructor run before the checks that follow.
        OutputFile out(name.string());
        out.write("half of a run\n");
    } // ended without commit, as by a failed write or a damaged share
    EXPECT_EQ(readBytes(name), "earlier\n");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFileTest, ALinkToAFileReplacesTheFileAndStaysALink) {
    writeBytes(folder / "target.csv", "earlier\n");
    // The link's target is relative, so it counts from the folder of the link and not from the
    // working directory.
    fs::create_symlink("target.csv", folder / "link.csv");
    OutputFile out((folder / "link.csv").string());
    out.write("new\n");
    out.commit();
    EXPECT_TRUE(fs::is_symlink(folder / "link.csv"));
    EXPECT_EQ(readBytes(folder / "target.csv"), "new\n");
}

// On Linux each write to /dev/full fails for lack of space. The error has to come from write
// itself, since no commit follows.
TEST_F(OutputFileTest, ADeviceIsWrittenDirectlyAndAFailedWriteNamesIt) {
    OutputFile out("/dev/full");
    EXPECT_FALSE(out.replacedOnCommit());
    try {
        out.write("a,1\n");
        ADD_FAILURE() << "a write to /dev/full succeeded";
    } catch (const OutputFileError& error) {
        EXPECT_EQ(std::string(error.what()), "could not write /dev/full: No space left on device");
    }
}

} // namespace
} // namespace flowchamber
