#pragma once

#include <cstdint>
#include <string>

#include <flowchamber/model/input_units.hpp>

namespace flowchamber {

// The two characters of the results-file name, made from the run number by character codes:
// two decimal digits for 0 to 99; other numbers give other characters (100 gives ":0").
std::string runDigitsOf(std::int32_t runNumber);

// False when the characters would put a path separator, NUL or another control character into
// the results-file name.
bool isSafeInFileName(const std::string& runDigits);

std::string resultsFileName(const std::string& runDigits);


} // namespace flowchamber
