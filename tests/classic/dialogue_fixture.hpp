/*
 * Gives each test its own working folder, scripted input and captured screen, and hands them over
 * as one RunIo. SetUp enters the folder; the test calls startIo or ioWithResultsFile and then
 * checks the lines; TearDown goes back and deletes the folder.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/textio/console.hpp>

namespace flowchamber::testing {

// Runs a dialogue phase in a fresh temporary folder with scripted replies, capturing the screen
// and the results file.
class DialogueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        folder_ = std::filesystem::temp_directory_path() /
                  ("flowchamber-dialogue-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        // The folder has to be left before it is deleted, or the process would stay in a folder
        // that is gone.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

    // A second call destroys the earlier RunIo, so references to it become invalid, while screen_
    // keeps what was written before.
    RunIo& startIo(const std::string& replies) {
        replies_.str(replies);
        // str() replaces the text but not the state flags; without this, an end of input reached
        // earlier would make the new replies unreadable.
        replies_.clear();
        io_.reset(new RunIo{NumberSource{replies_, "console input", "retry"}, screen_, {}});
        return *io_;
    }

    RunIo& ioWithResultsFile(const std::string& replies) {
        RunIo& io = startIo(replies);
        io.results.create("RUN00.TXT");
        return io;
    }

    // The screen's lines, without line ends.
    std::vector<std::string> screenLines() const { return splitLines(screen_.str(), "\n"); }

    // The results file's lines; each must end with CR LF.
    std::vector<std::string> resultsLines(const std::string& name = "RUN00.TXT") const {
        // A file that cannot be opened gives no lines and no failure here.
        std::ifstream in(folder_ / name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return splitLines(bytes.str(), "\r\n");
    }

    // Consumes the replies that are left, so it belongs at the end of a test.
    bool repliesExhausted() {
        std::string rest;
        std::getline(replies_, rest, '\0');
        return rest.find_first_not_of(" \n") == std::string::npos;
    }

    static std::vector<std::string> splitLines(const std::string& text, const std::string& end) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size()) {
            lines.push_back(text.substr(start, at - start));
        }
        // For "a\nb" the loop stops at position 2 of 3, which fails; an empty text passes.
        EXPECT_EQ(start, text.size()) << "the last line has no line end";
        return lines;
    }

    std::filesystem::path folder_;
    std::filesystem::path previous_;
    std::istringstream replies_;
    std::ostringstream screen_;
    std::unique_ptr<RunIo> io_;
};

} // namespace flowchamber::testing
