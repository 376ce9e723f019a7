#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The layout of a results file, in one place for the program that writes it and the tools that
// read it back.
namespace flowchamber::results_layout {

// Every message line of the file starts with one blank.
inline constexpr std::string_view messageIndent = " ";

// The first line: "Run number   " the two run characters ":" "Simulation Result".
inline constexpr std::string_view runNumberLead = "Run number   ";
inline constexpr std::string_view runNumberTail = ":Simulation Result";

// Echo lines: label, value with three decimals, unit.
inline constexpr int echoLabelWidth = 40;
inline constexpr int echoValueWidth = 8;
inline constexpr int echoValueDecimals = 3;
inline constexpr int echoUnitWidth = 20;
inline constexpr int echoCountWidth = 6;

// The tables: rows of twelve 15-column fields (the arrow, the row value, ten cells).
inline constexpr int fieldWidth = 15;
inline constexpr int fieldsPerRow = 12;
inline constexpr int axisDecimals = 2;
inline constexpr int cellDecimals = 3;
// Rows 1 ... 8 carry the shaft of the arrow down the side, row 9 its head, row 10 the label.
inline constexpr int lastArrowShaftRow = 8;
inline constexpr int arrowHeadRow = 9;
inline constexpr std::string_view columnArrow = "-------------------------------------------->";

inline constexpr std::string_view resultsHeading = "*Simulation Results:";
inline constexpr std::array<std::string_view, 3> tableTitles = {
    "Table I: Rolling Cell Density (cells/cm^2)", "Table II: Total Adherent Cell Density (cells/cm^2)",
    "Table III: Total Transmigration Cell Density (cells/cm^2)"};
inline constexpr std::string_view noTransmigration = "No transmigration cells since it takes infinite time";
inline constexpr std::string_view endMark = "*End";

} // namespace flowchamber::results_layout
