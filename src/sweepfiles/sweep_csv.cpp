#include <flowchamber/sweepfiles/sweep_csv.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <flowchamber/model/names.hpp>
#include <flowchamber/model/sweep_columns.hpp>
#include <flowchamber/version/kernel_build.hpp>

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
    // Earlier versions read the line up to its number of sweep points, and so still read it.
    const bool fast = fingerprint.find('-') != std::string::npos;
    return "# flowchamber-sweep share " + std::to_string(share) + " of " + std::to_string(shares) + ", config " +
           fingerprint + ", sweep points " + std::to_string(points) +
           (fast ? std::string(fastKernelsField) + fastKernelBuild : std::string()) + "\n";
}

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The text of a field's last value, made again only when the value changes: most fields of a
// sweep point's rows repeat from row to row, and making a number's shortest text is most of the
// cost of writing a row.
struct LastNumber {
    bool made = false;
    double value = 0.0;
    std::string text;
    const std::string& of(double v) {
        if (!made || !sameBits(v, value)) {
            text.clear();
            put(text, v);
            value = v;
            made = true;
        }
        return text;
    }
};

// The texts of the positions, which turn fastest in a sweep point's rows: a few values, each made
// once.
class PositionTexts {
public:
    const std::string& of(double x) {
        for (const auto& [value, text] : made_)
            if (sameBits(value, x)) return text;
        std::string text;
        put(text, x);
        if (made_.size() == kept) {
            scratch_ = std::move(text);
            return scratch_;
        }
        return made_.emplace_back(x, std::move(text)).second;
    }

private:
    static constexpr std::size_t kept = 64; // a longer list costs more to search than to make
    std::vector<std::pair<double, std::string>> made_;
    std::string scratch_;
};

} // namespace

std::string sweepRowsText(std::span<const SweepRow> rows) {
    std::string text;
    text.reserve(rows.size() * 192);
    // A sweep point's rows share its nine parameters: their text is made once (compared bit for
    // bit, as a missing transmigration time is NaN). So do its exchanges, grid and number, while
    // its times and positions repeat.
    std::string parameters;
    const std::array<double, runParameterCount>* madeFrom = nullptr;
    LastNumber time;
    PositionTexts positions;
    std::string refinement, ending;
    const SweepRow* refinementOf = nullptr;
    unsigned endingFlags = 0;
    std::size_t endingPoint = 0;
    bool endingMade = false;
    for (const SweepRow& row : rows) {
        if (!madeFrom || std::memcmp(row.parameters.data(), madeFrom->data(), sizeof row.parameters) != 0) {
            parameters.clear();
            for (double v : row.parameters) put(parameters, v);
            madeFrom = &row.parameters;
        }
        text += parameters;
        text += time.of(row.time);
        text += positions.of(row.xStar);
        for (double v : {row.rolling, row.adherent, row.transmigrated}) put(text, v);
        if (!refinementOf || row.couplingSteps != refinementOf->couplingSteps || row.gridPoints != refinementOf->gridPoints ||
            !sameBits(row.couplingChange, refinementOf->couplingChange) || !sameBits(row.gridChange, refinementOf->gridChange)) {
            refinement = std::to_string(row.couplingSteps) + ",";
            put(refinement, row.couplingChange);
            refinement += std::to_string(row.gridPoints) + ",";
            put(refinement, row.gridChange);
            refinementOf = &row;
        }
        text += refinement;
        if (!endingMade || row.flags != endingFlags || row.point != endingPoint) {
            ending = flagText(row.flags) + "," + std::to_string(row.point) + "\n";
            endingFlags = row.flags;
            endingPoint = row.point;
            endingMade = true;
        }
        text += ending;
    }
    return text;
}

void writeSweepRows(std::ostream& out, std::span<const SweepRow> rows) { out << sweepRowsText(rows); }

} // namespace flowchamber
