#include <flowchamber/sweepfiles/sweep_csv.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <flowchamber/model/names.hpp>
#include <flowchamber/model/sweep_columns.hpp>

namespace flowchamber {

namespace {
void put(std::string& line, double value) {
    if (std::isfinite(value)) {
        char text[32];
        line.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    }
    line += ',';
}
} // namespace

std::string sweepCsvHeader() {
    std::string header;
    for (const SweepColumn& column : sweepColumns) header += std::string(header.empty() ? "" : ",") + std::string(column.name);
    return header + "\n";
}

std::string shareLine(std::size_t share, std::size_t shares, const std::string& fingerprint, std::size_t points) {
    return "# flowchamber-sweep share " + std::to_string(share) + " of " + std::to_string(shares) + ", config " +
           fingerprint + ", sweep points " + std::to_string(points) + "\n";
}

std::string sweepRowsText(std::span<const SweepRow> rows) {
    std::string text;
    text.reserve(rows.size() * 192);
    // A sweep point's rows share its nine parameters: their text is made once (compared bit for
    // bit, as a missing transmigration time is NaN).
    std::string parameters;
    const std::array<double, runParameterCount>* madeFrom = nullptr;
    for (const SweepRow& row : rows) {
        if (!madeFrom || std::memcmp(row.parameters.data(), madeFrom->data(), sizeof row.parameters) != 0) {
            parameters.clear();
            for (double v : row.parameters) put(parameters, v);
            madeFrom = &row.parameters;
        }
        text += parameters;
        for (double v : {row.time, row.xStar, row.rolling, row.adherent, row.transmigrated}) put(text, v);
        text += std::to_string(row.couplingSteps) + ",";
        put(text, row.couplingChange);
        text += std::to_string(row.gridPoints) + ",";
        put(text, row.gridChange);
        text += flagText(row.flags) + "," + std::to_string(row.point) + "\n";
    }
    return text;
}

void writeSweepRows(std::ostream& out, std::span<const SweepRow> rows) { out << sweepRowsText(rows); }

} // namespace flowchamber
