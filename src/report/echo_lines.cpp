#include <flowchamber/report/echo_lines.hpp>

#include <flowchamber/textio/number_fields.hpp>

namespace flowchamber {

namespace {
constexpr int labelWidth = 40;
constexpr int valueWidth = 8;
constexpr int valueDecimals = 3;
constexpr int unitWidth = 20;
constexpr int countWidth = 6;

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
