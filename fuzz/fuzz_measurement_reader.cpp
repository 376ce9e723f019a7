// Fuzz target: the measurement reader on any text a spreadsheet or a script can write.
//
// Input: the first byte chooses the run the rows are read for (bit 0: a total time of 300 s or
// none; bit 1: with transmigration or without); the rest is the CSV text. A file is either read
// into rows the fit can use, or refused with a MeasurementError: one printable line that starts
// with the file's name and gives a line of the file (and the column, for a fault in a field).
// Anything else that escapes, and every memory fault or undefined behaviour, is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <flowchamber/fitting/fit_error.hpp>
#include <flowchamber/fitting/measurements.hpp>

namespace {

using namespace flowchamber::fit;

constexpr const char* fileName = "fuzz measurements.csv";

void require(bool condition) {
    if (!condition) std::abort();
}

std::size_t lineCount(const std::string& text) {
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines + 1;
}

// "<file> line N: ..." or "<file> line N, column C (name): ...", N a line the text has.
void checkRefusal(const std::string& message, const std::string& text) {
    require(!message.empty());
    for (const char c : message) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    const std::string lead = std::string(fileName) + " line ";
    require(message.rfind(lead, 0) == 0);
    std::size_t at = lead.size();
    std::size_t line = 0;
    require(at < message.size() && message[at] >= '1' && message[at] <= '9');
    while (at < message.size() && message[at] >= '0' && message[at] <= '9')
        line = line * 10 + static_cast<std::size_t>(message[at++] - '0');
    require(line >= 1 && line <= lineCount(text));
    require(message.compare(at, 2, ": ") == 0 || message.compare(at, 9, ", column ") == 0);
}

void checkRows(const MeasurementSet& set, const MeasurementRules& rules, const std::string& text) {
    require(set.source == fileName);
    require(!set.rows.empty() && !set.conditions.empty());
    std::size_t previousLine = 1; // the header is at least line 1
    for (const Measurement& m : set.rows) {
        require(m.line > previousLine && m.line <= lineCount(text));
        previousLine = m.line;
        require(std::isfinite(m.time) && m.time >= 0.0);
        if (rules.totalTime) require(m.time <= *rules.totalTime * (1.0 + 1e-12));
        require(m.gridPoint >= 1 && m.gridPoint <= 11);
        require(std::abs(m.position - (m.gridPoint - 1) / 10.0) <= 1e-6);
        require(std::isfinite(m.density) && m.density >= 0.0);
        require(std::isfinite(m.sd) && m.sd > 0.0);
        if (!rules.transmigration) require(m.state != CellState::transmigrated);
        require(m.condition < set.conditions.size());
        for (const auto& value : set.conditions[m.condition])
            if (value) require(std::isfinite(*value) && *value > 0.0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    MeasurementRules rules;
    if ((data[0] & 1U) != 0) rules.totalTime = 300.0;
    rules.transmigration = (data[0] & 2U) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::istringstream in(text);
    try {
        checkRows(readMeasurements(in, fileName, rules), rules, text);
    } catch (const MeasurementError& error) {
        checkRefusal(error.what(), text);
    }
    return 0;
}
