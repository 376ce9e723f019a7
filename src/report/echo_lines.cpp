#include <flowchamber/report/echo_lines.hpp>

#include <flowchamber/report/results_layout.hpp>
#include <flowchamber/textio/number_fields.hpp>

namespace flowchamber {

namespace {
constexpr int labelWidth = results_layout::echoLabelWidth;
constexpr int valueWidth = results_layout::echoValueWidth;
constexpr int valueDecimals = results_layout::echoValueDecimals;
constexpr int unitWidth = results_layout::echoUnitWidth;
constexpr int countWidth = results_layout::echoCountWidth;

void writeBoth(RunIo& io, const std::string& line) {
    io.results.writeLine(line);
    writeConsoleLine(io.screen, line);
}
} // namespace

std::string valueEchoLine(std::string_view label, double value, std::string_view unit) {
    return textField(label, labelWidth) + fixedField(value, valueWidth, valueDecimals) +
           textField(unit, unitWidth);
}

std::string countEchoLine(std::string_view label, std::int32_t count) {
    return textField(label, labelWidth) + integerField(count, countWidth);
}

void echoValue(RunIo& io, std::string_view label, double value, std::string_view unit) {
    writeBoth(io, valueEchoLine(label, value, unit));
}

void echoCount(RunIo& io, std::string_view label, std::int32_t count) {
    writeBoth(io, countEchoLine(label, count));
}

} // namespace flowchamber
