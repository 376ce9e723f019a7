#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/fitting/fit_error.hpp>
#include <flowchamber/fitting/measurements.hpp>

namespace flowchamber::fit {
namespace {

MeasurementSet read(const std::string& text, MeasurementRules rules = {}) {
    std::istringstream in(text);
    return readMeasurements(in, "m.csv", rules);
}

TEST(MeasurementReader, ReadsDensitiesWithSdAndConditions) {
    const MeasurementSet set = read("\xEF\xBB\xBF# made by hand\n"
                                    "time_s, x_star, state, density_cells_per_cm2, sd_cells_per_cm2, "
                                    "shear_stress_dyn_per_cm2, replicate\r\n"
                                    "60, 0.5, rolling, 120.5, 4, 2, a\r\n"
                                    "\n"
                                    "120,0.3,Adherent,30,2,1,\"b, second\"\n"
                                    "180,1,transmigrated,0,1,2,c\n",
                                    MeasurementRules{300.0, true});
    ASSERT_EQ(set.rows.size(), 3u);
    EXPECT_EQ(set.weighting, Weighting::givenSd);
    EXPECT_EQ(set.rows[0].line, 3u);
    EXPECT_EQ(set.rows[1].line, 5u);
    EXPECT_DOUBLE_EQ(set.rows[0].density, 120.5);
    EXPECT_DOUBLE_EQ(set.rows[0].sd, 4.0);
    EXPECT_EQ(set.rows[0].gridPoint, 6);
    EXPECT_EQ(set.rows[1].gridPoint, 4);
    EXPECT_EQ(set.rows[2].gridPoint, 11);
    EXPECT_EQ(set.rows[1].state, CellState::adherent);
    EXPECT_EQ(set.rows[1].replicate, "b, second");
    // Two shear stresses, two conditions, in order of first appearance.
    ASSERT_EQ(set.conditions.size(), 2u);
    EXPECT_EQ(set.rows[0].condition, 0u);
    EXPECT_EQ(set.rows[1].condition, 1u);
    EXPECT_EQ(set.rows[2].condition, 0u);
    EXPECT_DOUBLE_EQ(*set.conditions[1][static_cast<std::size_t>(FlowVariable::shearStress)], 1.0);
    EXPECT_FALSE(set.conditions[0][static_cast<std::size_t>(FlowVariable::rollingVelocity)]);
}

TEST(MeasurementReader, CountsPerFieldOfViewBecomeDensitiesWithCountingError) {
    // 0.25 mm^2 = 0.0025 cm^2: 50 cells are 20000 cells/cm^2, sd sqrt(50) / 0.0025.
    const MeasurementSet set = read("time_s,x_star,state,count,area_mm2\n"
                                    "60,0.5,rolling,50,0.25\n"
                                    "60,0.5,adherent,0,0.25\n");
    EXPECT_EQ(set.weighting, Weighting::countingError);
    EXPECT_DOUBLE_EQ(set.rows[0].density, 20000.0);
    EXPECT_NEAR(set.rows[0].sd, std::sqrt(50.0) / 0.0025, 1e-9);
    // An empty field still carries the counting error of one cell.
    EXPECT_DOUBLE_EQ(set.rows[1].density, 0.0);
    EXPECT_NEAR(set.rows[1].sd, 1.0 / 0.0025, 1e-9);
    // A given sd wins over the counting error.
    const MeasurementSet withSd = read("time_s,x_star,state,count,area_mm2,sd_cells_per_cm2\n60,0.5,rolling,50,0.25,7\n");
    EXPECT_EQ(withSd.weighting, Weighting::givenSd);
    EXPECT_DOUBLE_EQ(withSd.rows[0].sd, 7.0);
    // Densities without sd: equal weights.
    EXPECT_EQ(read("time_s,x_star,state,density_cells_per_cm2\n60,0.5,rolling,5\n").weighting, Weighting::equal);
}

// Columns the fit does not use are kept in their order, rows of nothing but separators are skipped,
// and a file saved with ';' between its fields is read as such, with a note naming it.
TEST(MeasurementReader, KeepsExtraColumnsSkipsEmptyRowsAndReadsSemicolonFiles) {
    const MeasurementSet set = read("time_s,x_star,well,state,count,area_mm2,operator,\n"
                                    "60,0.5,A1,rolling,12,0.45,jb,\n"
                                    ",,,,,,,\n"
                                    " , ,\t,,,,,\n"
                                    "120,0.5,\"A2, left\",adherent,3,0.45,,\n");
    ASSERT_EQ(set.rows.size(), 2u);
    EXPECT_EQ(set.extraColumns, (std::vector<std::string>{"well", "operator"}));
    EXPECT_EQ(set.rows[0].extra, (std::vector<std::string>{"A1", "jb"}));
    EXPECT_EQ(set.rows[1].extra, (std::vector<std::string>{"A2, left", ""}));
    EXPECT_EQ(set.rows[1].line, 5u);
    EXPECT_TRUE(set.notes.empty());
    ASSERT_TRUE(set.rows[0].count);
    EXPECT_EQ(*set.rows[0].count, 12.0);
    EXPECT_DOUBLE_EQ(set.rows[0].area, 0.0045);

    const MeasurementSet semicolons = read("time_s;x_star;state;density_cells_per_cm2\n60;0.5;rolling;4.5\n;;;\n");
    ASSERT_EQ(semicolons.rows.size(), 1u);
    EXPECT_DOUBLE_EQ(semicolons.rows[0].density, 4.5);
    ASSERT_EQ(semicolons.notes.size(), 1u);
    EXPECT_EQ(semicolons.notes[0], "m.csv separates its fields by ';' and is read so; numbers need a decimal point");
    // A decimal comma is not taken for a number: the refusal says what to write instead, as the
    // dialogue's reader does; between commas, it says why the line has a field too many.
    const std::pair<std::string, std::string> commas[] = {
        {"time_s;x_star;state;density_cells_per_cm2\n60;0,5;rolling;4\n",
         "line 2, column 2 (x_star): \"0,5\" has a decimal comma, which is not a decimal point here; write \"0.5\""},
        {"time_s,x_star,state,density_cells_per_cm2\n60,\"0,5\",rolling,4\n",
         "line 2, column 2 (x_star): \"0,5\" has a decimal comma, which is not a decimal point here; write \"0.5\""},
        {"time_s,x_star,state,density_cells_per_cm2\n60,0,5,rolling,4\n",
         "line 2: this line has 5 fields, the header 4; every line needs one field per column (a number with a "
         "decimal comma, 0,5, is two fields here; write 0.5)"},
    };
    for (const auto& [text, refusal] : commas) {
        try {
            read(text);
            ADD_FAILURE() << "a decimal comma was read: " << text;
        } catch (const MeasurementError& error) {
            EXPECT_NE(std::string(error.what()).find(refusal), std::string::npos) << error.what();
        }
    }
}

// Every refusal names the file, the line and (for a field) the column.
TEST(MeasurementReader, RefusesBadFilesNamingLineAndColumn) {
    const std::string header = "time_s,x_star,state,density_cells_per_cm2\n";
    const struct {
        std::string text;
        std::string expected; // part of the message
    } cases[] = {
        {"", "m.csv line 1: no header line"},
        {"time_s,x_star,density_cells_per_cm2\n60,0.5,4\n", "m.csv line 1: the header lacks the column(s) state"},
        {"time_s,x_star,state\n60,0.5,rolling\n", "lacks the column density_cells_per_cm2"},
        {"time_s,x_star,state,count\n60,0.5,rolling,4\n", "count needs area_mm2"},
        {"time_s,x_star,state,density_cells_per_cm2,count,area_mm2\n", "not both"},
        // A misspelt column would be passed on: the missing one is named, and so is the stranger.
        {"time_s,x_star,state,density,\n",
         "m.csv line 1: the header lacks the column density_cells_per_cm2 (or count and area_mm2) (column 4 \"density\" "
         "is not among the fit's columns"},
        {"time_s,x_star,state,state,density_cells_per_cm2\n", "line 1, column 4 (state): this column appears twice"},
        // A header word with control characters (a spreadsheet's stray bytes) is shown by their codes.
        {"tim\x01\x7f" "e_s,x_star,state,density_cells_per_cm2\n",
         "line 1: the header lacks the column(s) time_s; the header must name time_s, x_star, state and "
         "density_cells_per_cm2 (or count and area_mm2) (column 1 \"tim\\x01\\x7fe_s\" is not among"},
        {header, "m.csv line 1: no measurements after the header"},
        {header + "60,0.5,floating,4\n", "m.csv line 2, column 3 (state): unknown state \"floating\""},
        {header + "60,0.5,rolling,-4\n", "m.csv line 2, column 4 (density_cells_per_cm2): a negative density"},
        {header + "60,0.5,rolling,\n", "line 2, column 4 (density_cells_per_cm2): the value is missing"},
        {header + "60,0.5,rolling,4x\n", "line 2, column 4 (density_cells_per_cm2): \"4x\" is not a number"},
        {header + "60,0.5,rolling,nan\n", "is not a finite number"},
        {header + "# note\n60,0.5,rolling\n", "m.csv line 3: this line has 3 fields, the header 4"},
        {header + "301,0.5,rolling,4\n", "line 2, column 1 (time_s): 301 s is beyond the run's total_time_s of 300 s"},
        {header + "-1,0.5,rolling,4\n", "line 2, column 1 (time_s): a time of flow below 0 s"},
        {header + "60,0.55,rolling,4\n", "line 2, column 2 (x_star): 0.55 is not one of the model's grid points"},
        {header + "60,1.1,rolling,4\n", "column 2 (x_star): 1.1 is not one of"},
        {header + "60,0.5,transmigrated,4\n", "column 3 (state): transmigrated cells were measured, but the run has no"},
        {"time_s,x_star,state,count,area_mm2\n60,0.5,rolling,3,0\n", "column 5 (area_mm2): the area must be above 0"},
        {"time_s,x_star,state,count,area_mm2\n60,0.5,rolling,-3,1\n", "column 4 (count): a negative count"},
        // Averaged counts are not counts: the way to give them is named.
        {"time_s,x_star,state,count,area_mm2\n60,0.5,rolling,2.5,1\n",
         "line 2, column 4 (count): 2.5 is not a whole number of cells; give counts as counted, or an averaged count as "
         "density_cells_per_cm2 (the mean count / area) with its sd_cells_per_cm2"},
        // The inlet holds no cells in the model, whatever the constants.
        {header + "60,0,rolling,4\n", "line 2, column 2 (x_star): x* = 0 is the inlet, where the model holds no cells"},
        {header + "60,0.5;rolling;4\n", "m.csv line 2: this line has 2 fields, the header 4"},
        {"time_s,x_star,state,density_cells_per_cm2,sd_cells_per_cm2\n60,0.5,rolling,3,0\n",
         "column 5 (sd_cells_per_cm2): the sd must be above 0"},
        {"time_s,x_star,state,density_cells_per_cm2,shear_stress_dyn_per_cm2\n60,0.5,rolling,3,-2\n",
         "column 5 (shear_stress_dyn_per_cm2): the value must be above 0"},
        {header + "60,0.5,\"rolling,4\n", "line 2: a quoted field is not closed"},
        {"time_s,x_star,state,count,area_mm2,flow_rate_ml_per_min\n60,0.5,rolling,3,1,1\n",
         "m.csv line 1: flow_rate_ml_per_min needs the chamber to turn it into a shear stress"},
    };
    for (const auto& c : cases) {
        try {
            read(c.text, MeasurementRules{300.0, false});
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const MeasurementError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
                << "message: " << error.what() << "\nexpected: " << c.expected;
        }
    }
}

// A refused value says what to give instead, not only what is wrong: the whole line, to its end.
TEST(MeasurementReader, ARefusedValueSaysWhatToGiveInstead) {
    const std::string densities = "time_s,x_star,state,density_cells_per_cm2\n";
    const std::string counts = "time_s,x_star,state,count,area_mm2\n";
    const struct {
        std::string text;
        std::string message; // the whole message
    } cases[] = {
        {densities + "-1,0.5,rolling,4\n",
         "m.csv line 2, column 1 (time_s): a time of flow below 0 s; give the time since the flow started"},
        {densities + "60,0.5,rolling,-4\n",
         "m.csv line 2, column 4 (density_cells_per_cm2): a negative density; give the cells per cm^2 as measured, 0 "
         "or more"},
        {densities + "60,0.5,rolling,4x\n",
         "m.csv line 2, column 4 (density_cells_per_cm2): \"4x\" is not a number; give a number such as 12 or 0.5"},
        {densities + "60,0.5,rolling,inf\n",
         "m.csv line 2, column 4 (density_cells_per_cm2): \"inf\" is not a finite number; give the value measured, or "
         "leave the row out"},
        {counts + "60,0.5,rolling,-3,1\n",
         "m.csv line 2, column 4 (count): a negative count; give the cells counted, 0 or more"},
        // A whole number all the same, but no field holds it: not called a fraction.
        {counts + "60,0.5,rolling,99999999999999999999999,1\n",
         "m.csv line 2, column 4 (count): 1e+23 cells are more than any field of view holds; check the column, or give "
         "the density as density_cells_per_cm2"},
        {counts + "60,0.5,rolling,3,0\n",
         "m.csv line 2, column 5 (area_mm2): the area must be above 0 mm^2; give the area of the field of view counted"},
        {"time_s,x_star,state,density_cells_per_cm2,sd_cells_per_cm2\n60,0.5,rolling,3,0\n",
         "m.csv line 2, column 5 (sd_cells_per_cm2): the sd must be above 0; give the standard deviation of this value "
         "in cells/cm^2"},
        {"time_s,x_star,state,density_cells_per_cm2,rolling_velocity_um_per_s\n60,0.5,rolling,3,0\n",
         "m.csv line 2, column 5 (rolling_velocity_um_per_s): the value must be above 0; give the flow this row was "
         "measured at"},
    };
    for (const auto& c : cases) {
        try {
            read(c.text, MeasurementRules{300.0, false});
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const MeasurementError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// The example chamber in SI: 0.005 inch half height, 1 cm wide, water.
Chamber exampleChamberSi() {
    Chamber c{};
    c.halfHeight = 0.005 * 0.0254;
    c.width = 0.01;
    c.viscosity = 1.0;
    return c;
}

TEST(MeasurementReader, FlowRateColumnGivesEachRowTheShearStressItMakesAndIsPassedOn) {
    MeasurementRules rules{300.0, true, exampleChamberSi()};
    const MeasurementSet set = read("time_s,x_star,state,count,area_mm2,flow_rate_ml_per_min\n"
                                    "60,0.5,rolling,3,1,1\n"
                                    "60,0.5,rolling,5,1,2.5\n"
                                    "120,0.5,adherent,4,1,1\n",
                                    rules);
    // 6 mu Q / (w h^2) in CGS units: poise, cm^3/s, cm.
    const double h = 2.0 * 0.005 * 2.54;
    const auto stress = [&](double mlPerMin) { return 6.0 * 0.01 * (mlPerMin / 60.0) / (1.0 * h * h); };
    ASSERT_EQ(set.conditions.size(), 2u);
    EXPECT_EQ(set.rows[2].condition, 0u);
    EXPECT_NEAR(*set.conditions[0][static_cast<std::size_t>(FlowVariable::shearStress)], stress(1.0), 1e-12);
    EXPECT_NEAR(*set.conditions[1][static_cast<std::size_t>(FlowVariable::shearStress)], stress(2.5), 1e-12);
    ASSERT_EQ(set.extraColumns, std::vector<std::string>{"flow_rate_ml_per_min"});
    EXPECT_EQ(set.rows[1].extra, std::vector<std::string>{"2.5"});

    const struct {
        std::string text;
        std::string expected;
    } refusals[] = {
        {"time_s,x_star,state,count,area_mm2,flow_rate_ml_per_min,shear_stress_dyn_per_cm2\n60,0.5,rolling,3,1,1,2\n",
         "m.csv line 1: the header names shear_stress_dyn_per_cm2 and flow_rate_ml_per_min"},
        {"time_s,x_star,state,count,area_mm2,flow_rate_ml_per_min\n60,0.5,rolling,3,1,0\n",
         "m.csv line 2, column 6 (flow_rate_ml_per_min): the flow rate must be above 0 ml/min"},
        {"time_s,x_star,state,count,area_mm2,flow_rate_ml_per_min\n60,0.5,rolling,3,1,\n",
         "m.csv line 2, column 6 (flow_rate_ml_per_min): the value is missing"},
    };
    for (const auto& c : refusals) {
        try {
            read(c.text, rules);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const MeasurementError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
                << "message: " << error.what() << "\nexpected: " << c.expected;
        }
    }
}

} // namespace
} // namespace flowchamber::fit
