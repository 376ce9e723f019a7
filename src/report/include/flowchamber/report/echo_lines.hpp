#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <flowchamber/textio/console.hpp>

namespace flowchamber {

// An echo line records one value of the run: the label in 40 columns, the value with three
// decimals in 8 columns and the unit in 20 columns. It goes to the results file, then to the
// console.
std::string valueEchoLine(std::string_view label, double value, std::string_view unit);
std::string countEchoLine(std::string_view label, std::int32_t count);

void echoValue(RunIo& io, std::string_view label, double value, std::string_view unit);
void echoCount(RunIo& io, std::string_view label, std::int32_t count);

} // namespace flowchamber
