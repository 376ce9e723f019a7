#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <flowchamber/testing/files.hpp>
#include <flowchamber/textio/output_checks.hpp>

namespace flowchamber {
namespace {

class OutputPlaces : public ::testing::Test {
protected:
    OutputPlaces()
        : folder_(std::filesystem::temp_directory_path() / ("flowchamber-output-places-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "out");
        testing::writeBytes(folder_ / "m.csv", "time_s\n");
    }
    ~OutputPlaces() override { std::filesystem::remove_all(folder_); }

    std::string at(const std::string& name) const { return (folder_ / name).string(); }

    // The line checkOutputPlaces refuses with, or "" when it lets the outputs be written.
    static std::string refusal(const std::vector<OutputGroup>& outputs, const std::vector<NamedInput>& inputs) {
        try {
            checkOutputPlaces(outputs, inputs);
            return "";
        } catch (const OutputPlaceError& error) {
            return error.what();
        }
    }

    std::filesystem::path folder_;
};

TEST_F(OutputPlaces, LetsNewFilesInAFolderThatExistsBeWritten) {
    EXPECT_EQ(refusal({{{at("out/r.fit.json"), at("out/r.fit.csv")}, "the output prefix " + at("out/r"), "--out-prefix"}},
                      {{at("m.csv"), "the measurements file"}, {"", "the DATA.TXT of the run config"}}),
              "");
}

TEST_F(OutputPlaces, RefusesAnOutputThatIsAnInputThroughAnotherNameOrALink) {
    std::filesystem::create_symlink(at("m.csv"), at("out/r.fit.csv"));
    const std::vector<NamedInput> inputs = {{at("run.toml"), "the run config"}, {at("m.csv"), "the measurements file"}};
    EXPECT_EQ(refusal({{{at("out/r.fit.json"), at("out/r.fit.csv")}, "the output prefix " + at("out/r"), "--out-prefix"}}, inputs),
              at("out/r.fit.csv") + " would be written over the measurements file " + at("m.csv") + "; give another --out-prefix");
    EXPECT_EQ(refusal({{{at("out/../m.csv")}, "the counts " + at("out/../m.csv"), "--out"}}, inputs),
              at("out/../m.csv") + " would be written over the measurements file " + at("m.csv") + "; give another --out");
}

TEST_F(OutputPlaces, NamesTheMissingFolderAndTheOptionOfTheOutputInIt) {
    const std::vector<OutputGroup> outputs = {{{at("out/c.csv")}, "the counts " + at("out/c.csv"), "--out"},
                                              {{at("gone/t.csv")}, "the tracks' states " + at("gone/t.csv"), "--tracks-out"}};
    EXPECT_EQ(refusal(outputs, {}), "the folder " + at("gone") + " of the tracks' states " + at("gone/t.csv") +
                                        " does not exist; create it or give another --tracks-out");
    // A file where the folder should be is no folder either.
    testing::writeBytes(folder_ / "gone", "");
    EXPECT_NE(refusal(outputs, {}).find(" does not exist; create it or give another --tracks-out"), std::string::npos);
}

TEST_F(OutputPlaces, AnOutputOverAnInputIsNamedBeforeAMissingFolder) {
    std::filesystem::create_symlink(at("m.csv"), at("out/r.csv"));
    EXPECT_EQ(refusal({{{at("gone/r.json")}, "the output prefix " + at("gone/r"), "--out-prefix"},
                       {{at("out/r.csv")}, "the tracks' states " + at("out/r.csv"), "--tracks-out"}},
                      {{at("m.csv"), "the tracks file"}}),
              at("out/r.csv") + " would be written over the tracks file " + at("m.csv") + "; give another --tracks-out");
}

// /proc/self takes no new files, not even from root, so the case holds under every user; the
// system's reason (not permitted for root, permission denied for others) stands between.
TEST_F(OutputPlaces, RefusesAFolderThatTakesNoNewFiles) {
    const std::string line = refusal({{{"/proc/self/r.fit.json"}, "the output prefix /proc/self/r", "--out-prefix"}}, {});
    EXPECT_TRUE(line.starts_with("cannot write into the folder /proc/self of the output prefix /proc/self/r: ")) << line;
    EXPECT_TRUE(line.ends_with(" not permitted; give another --out-prefix") ||
                line.ends_with(": Permission denied; give another --out-prefix"))
        << line;
}

} // namespace
} // namespace flowchamber
