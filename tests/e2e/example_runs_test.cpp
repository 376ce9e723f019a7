/*
 * Runs a bundled set of dialogue replies twice, through the built program and in this process with
 * an exact step integrator, and compares the two results files. The test gives each run a seeded
 * folder of its own, then walks both files line by line: table rows are split into fixed-width
 * fields and compared as numbers within a tolerance, other lines as text. The in-process run
 * switches the current folder of the whole test process while it works and restores it before its
 * results are read.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classic/computation.hpp"
#include "classic/run_dialogue.hpp"
#include <flowchamber/testing/exact_step_integrator.hpp>
#include <flowchamber/report/result_tables.hpp>
#include <flowchamber/report/results_report.hpp>
#include <flowchamber/testing/run_binary.hpp>

namespace flowchamber {
namespace {

using testing::readBytes;
using testing::WorkingFolder;

const std::filesystem::path examples = std::filesystem::path(FLOWCHAMBER_SOURCE_DIR) / "examples";

// Only the newline is removed, so a carriage return at the end of a line stays part of it and
// takes part in the comparison and in the line length.
std::vector<std::string> linesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The reference run: the same replies through the dialogue in this process, then the same sweep
// with every time step solved exactly, written as a results file of its own.
std::string referenceResults(const WorkingFolder& folder, const std::string& answers) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    std::istringstream replies(answers);
    std::ostringstream screen;
    RunIo io{NumberSource{replies, "answers", ""}, screen, {}};
    SimulationParameters params;
    SweepPlan plan;
    ResultTables tables;
    // The three dialogue steps read from one stream of replies, so their order must match the
    // order of the answers in the file.
    setUpRun(params, io);
    readFlowInputs(params, io);
    selectSweepVariables(params, plan, io);
    testing::ExactStepIntegrator exact;
    computeTables(params, plan, tables, screen, exact);
    writeReport(params.rates.hasTransmigration, tables, io.results);
    std::filesystem::current_path(previous);
    return readBytes(folder.path() / ("RUN" + params.runDigits + ".TXT"));
}

// Splits a table row into its 15-column fields.
std::vector<std::string> fieldsOf(const std::string& row) {
    std::vector<std::string> fields;
    // A row of 181 characters yields twelve fields: the last starts at 165 and ends at 180, and
    // the one character left over is dropped.
    for (std::size_t at = 0; at + 15 <= row.size(); at += 15) fields.push_back(row.substr(at, 15));
    return fields;
}

bool isNumber(const std::string& field, double& value) {
    std::istringstream in(field);
    return static_cast<bool>(in >> value);
}

class ExampleRun : public ::testing::TestWithParam<const char*> {};

// The bundled examples, run by the program as a user runs them, agree with the exact-step
// reference: every line that is not a table cell byte for byte, every cell to 1e-5 relative
// (or 1e-3 cells/cm^2 near zero).
TEST_P(ExampleRun, AgreesWithTheExactStepReference) {
    const std::string answers = readBytes(examples / GetParam());
    WorkingFolder programFolder(std::string("program-") + GetParam());
    programFolder.seedExampleData();
    testing::RunOutcome outcome = programFolder.run(answers);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    ASSERT_NE(outcome.screen.find(" DONE\n"), std::string::npos);

    WorkingFolder referenceFolder(std::string("reference-") + GetParam());
    referenceFolder.seedExampleData();
    const std::vector<std::string> expected = linesOf(referenceResults(referenceFolder, answers));
    std::vector<std::string> actual;
    for (const auto& entry : std::filesystem::directory_iterator(programFolder.path())) {
        if (entry.path().filename().string().rfind("RUN", 0) == 0) actual = linesOf(readBytes(entry.path()));
    }
    ASSERT_EQ(actual.size(), expected.size());
    int cellsCompared = 0;
    for (std::size_t line = 0; line < expected.size(); ++line) {
        // Twelve fields of 15 characters and one more make 181. A line with the p1\p2 heading can
        // have that length too, but holds text and is compared byte for byte.
        const bool tableRow = expected[line].size() == 181 && expected[line].find("p1\\p2") == std::string::npos;
        if (!tableRow) {
            EXPECT_EQ(actual[line], expected[line]) << "line " << line + 1;
            continue;
        }
        const auto a = fieldsOf(actual[line]), e = fieldsOf(expected[line]);
        ASSERT_EQ(a.size(), 12u);
        EXPECT_EQ(a[0] + a[1], e[0] + e[1]) << "line " << line + 1;
        for (std::size_t f = 2; f < 12; ++f) {
            double x = 0, y = 0;
            ASSERT_TRUE(isNumber(a[f], x) && isNumber(e[f], y)) << a[f] << " / " << e[f];
            // The absolute floor takes over below 100: a reference of 500 allows a difference of
            // 0.005, while a reference of 10 would allow 0.0001 and gets 0.001 instead.
            EXPECT_LE(std::abs(x - y), std::max(1e-5 * std::abs(y), 1e-3)) << "line " << line + 1 << " field " << f + 1;
            ++cellsCompared;
        }
    }
    // Guards against a changed layout in which no line is recognised as a table row and the
    // numeric comparison silently falls away.
    EXPECT_GE(cellsCompared, 200);
}

INSTANTIATE_TEST_SUITE_P(Bundled, ExampleRun,
                         ::testing::Values("t_theta_fr.answers", "x_theta_cc.answers", "fr_ra.answers"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the part from the dot on is cut: t_theta_fr.answers
                             // becomes t_theta_fr.
                             return name.substr(0, name.find('.'));
                         });

} // namespace
} // namespace flowchamber
