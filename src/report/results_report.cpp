#include <flowchamber/report/results_report.hpp>

#include <array>
#include <string>
#include <string_view>

#include <flowchamber/report/results_layout.hpp>
#include <flowchamber/textio/number_fields.hpp>

namespace flowchamber {

namespace {
using namespace results_layout;

struct TableBlock {
    std::string_view title;
    const DensityTable& cells;
};

std::string rightAlignedText(std::string_view text) {
    return std::string(static_cast<std::size_t>(fieldWidth) - text.size(), ' ') + std::string(text);
}

// The first column draws an arrow down the side that ends in the name of the row variable.
std::string rowLeader(const ResultTables& tables, int row) {
    if (row <= lastArrowShaftRow) return rightAlignedText("|");
    if (row == arrowHeadRow) return rightAlignedText("V");
    return textField(tables.rowLabel, fieldWidth);
}

std::string headerRow(const ResultTables& tables) {
    std::string line = rightAlignedText("|") + rightAlignedText("p1\\p2");
    // Only the first column value is written with two decimals.
    line += fixedField(tables.columnValues(1), fieldWidth, axisDecimals);
    for (int column = 2; column <= tableSize; ++column) {
        line += fixedField(tables.columnValues(column), fieldWidth, cellDecimals);
    }
    return line;
}

std::string dataRow(const ResultTables& tables, const DensityTable& cells, int row) {
    std::string line = rowLeader(tables, row) + fixedField(tables.rowValues(row), fieldWidth, axisDecimals);
    for (int column = 1; column <= tableSize; ++column) {
        line += fixedField(cells(row, column), fieldWidth, cellDecimals);
    }
    return line;
}

void writeTableBlock(ResultsFile& results, const ResultTables& tables, const TableBlock& block) {
    writeFileMessage(results, {block.title});
    const std::string_view columnLabel = tables.columnLabel;
    writeFileMessage(results, {columnArrow, columnLabel});
    results.writeLine(headerRow(tables));
    for (int row = 1; row <= tableSize; ++row) results.writeLine(dataRow(tables, block.cells, row));
    writeFileMessage(results, {});
}
} // namespace

void writeReport(bool hasTransmigration, const ResultTables& tables, ResultsFile& results) {
    writeFileMessage(results, {});
    writeFileMessage(results, {resultsHeading});
    writeFileMessage(results, {});
    writeTableBlock(results, tables, {tableTitles[0], tables.rolling});
    writeTableBlock(results, tables, {tableTitles[1], tables.adherent});
    if (hasTransmigration) {
        writeTableBlock(results, tables,
                        {tableTitles[2], tables.transmigrated});
    } else {
        writeFileMessage(results, {noTransmigration});
    }
    writeFileMessage(results, {});
    writeFileMessage(results, {endMark});
    results.close();
}

} // namespace flowchamber
