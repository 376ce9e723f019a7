#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace flowchamber {

// Fixed-width fields of echo lines and table rows.

// `value` rounded to `decimals` decimals, right-aligned in `width` columns, with a zero before
// the point below 1. Too wide a number fills the field with asterisks. Infinities and
// not-a-number values are written as Inf, -Inf and NaN (asterisks if even that does not fit).
// A negative value that rounds to zero is written without its minus sign.
std::string fixedField(double value, int width, int decimals);

// An integer right-aligned in `width` columns, or asterisks when it needs more.
std::string integerField(std::int64_t value, int width);

// A text left-aligned and blank-filled to `width` columns, cut to its first `width` characters.
std::string textField(std::string_view text, int width);

} // namespace flowchamber
