// The model's name tables and its one rule for positions on the grid.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/model/names.hpp>

namespace flowchamber {
namespace {

TEST(GridPositions, APositionNamesTheGridPointWithinRounding) {
    const struct {
        double xStar;
        std::optional<int> gridPoint;
    } cases[] = {
        {0.0, 1}, {0.5, 6}, {1.0, 11}, {0.3, 4},      // as written in a file
        {0.1 + 0.2, 4}, {0.7 * 1.0000001 / 1.0000001, 8}, // as computed, off by rounding
        {0.3000000001, 4},                              // a tenth written to ten digits
        {0.29999999, 4},                                // within a millionth of a tenth
        {0.2999, std::nullopt}, {0.55, std::nullopt},   // between grid points
        {-0.1, std::nullopt}, {1.1, std::nullopt},      // off the chamber
        {std::nan(""), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(gridPointAt(c.xStar), c.gridPoint) << c.xStar;
    for (int g = 1; g <= gridPointCount; ++g) EXPECT_EQ(gridPointAt(positionOfGridPoint(g)), g);
}

TEST(NameTables, EveryNameLeadsBackToItsEntry) {
    for (const RateConstant r : allRateConstants) {
        EXPECT_EQ(rateConstantOfKey(keyOf(r)), r);
        // The config key is the symbol in lower case, with its unit.
        std::string lower(symbolOf(r));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(std::string(keyOf(r)).starts_with(lower)) << keyOf(r);
    }
    for (const CellState s : allCellStates) {
        EXPECT_EQ(cellStateNamed(nameOf(s)), s);
        EXPECT_EQ(std::string(namesOf(s).column), std::string(nameOf(s)) + "_cells_per_cm2");
    }
    EXPECT_EQ(rateConstantOfKey("Theta_fr"), std::nullopt) << "keys are the config's, not the symbols";
    EXPECT_EQ(cellStateNamed("free"), std::nullopt);
}

TEST(NameTables, AMeasuredStateIsACellStateUnderItsNameOrBound) {
    const struct {
        MeasuredState state;
        std::string_view name;
        std::optional<CellState> cell;
    } cases[] = {{MeasuredState::rolling, "rolling", CellState::rolling},
                 {MeasuredState::adherent, "adherent", CellState::adherent},
                 {MeasuredState::transmigrated, "transmigrated", CellState::transmigrated},
                 {MeasuredState::bound, "bound", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(nameOf(c.state), c.name);
        EXPECT_EQ(measuredStateNamed(c.name), c.state) << c.name;
        EXPECT_EQ(cellStateOf(c.state), c.cell) << c.name;
        if (c.cell) {
            EXPECT_EQ(measuredStateOf(*c.cell), c.state) << c.name;
        }
    }
    for (const std::string_view wrong : {"Bound", "interacting", "free", ""}) EXPECT_FALSE(measuredStateNamed(wrong)) << wrong;
}

} // namespace
} // namespace flowchamber
