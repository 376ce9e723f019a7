/*
 * Writes the tables of a run as one CSV text in long form, with a header and one line for each
 * pair of row and column value. A missing reading becomes an empty field, so the number of fields
 * stays the same.
 */
#include "tidy_csv.hpp"

#include <charconv>

#include <flowchamber/model/names.hpp>

namespace flowchamber::plot {

namespace {

std::string header() {
    std::string text = "row_variable,row_value,column_variable,column_value";
    // The state columns follow the order of allCellStates; csvLine must write its densities in
    // that same order.
    for (const CellState s : allCellStates) text += "," + std::string(namesOf(s).column);
    return text + "\n";
}

// Without Table III each cell is empty, not 0, which would claim a measured density.
Reading transmigratedAt(const RunResults& results, int row, int column) {
    if (!results.transmigrated) return std::nullopt;
    return (*results.transmigrated)(row, column);
}

std::string csvLine(const RunResults& results, int row, int column) {
    return csvText(results.rowLabel) + ',' + csvNumber(results.rowValues(row)) + ',' + csvText(results.columnLabel) +
           ',' + csvNumber(results.columnValues(column)) + ',' + csvNumber(results.rolling(row, column)) + ',' +
           csvNumber(results.adherent(row, column)) + ',' + csvNumber(transmigratedAt(results, row, column)) + '\n';
}

} // namespace

std::string csvNumber(const Reading& value) {
    if (!value) return {};
    if (*value == 0.0) return "0";  // no "-0" from a negative zero
    // Shortest fixed-point form of a double: at most 309 digits before the point and 17 after.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

// A text with a comma, quote or line break is wrapped in quotes and its own quotes are doubled:
// a"b becomes "a""b".
std::string csvText(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string tidyCsv(const RunResults& results) {
    std::string csv = header();
    for (int row = 1; row <= gridSize; ++row) {
        for (int column = 1; column <= gridSize; ++column) csv += csvLine(results, row, column);
    }
    return csv;
}

} // namespace flowchamber::plot
