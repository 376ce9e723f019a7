#pragma once

#include <string>
#include <string_view>

namespace flowchamber {

// A text field of a CSV row (a replicate label), as a spreadsheet reads it back as that text:
// quoted when it holds a comma, a quote or a line end, and with a leading ' when it starts with
// =, +, -, @, a tab or a carriage return and is not a plain number, which a spreadsheet would
// otherwise run as a formula ("=cmd|' /C calc'!A0").
std::string csvTextField(std::string_view text);

} // namespace flowchamber
