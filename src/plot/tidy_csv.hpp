#pragma once

#include <string>
#include <string_view>

#include <flowchamber/plot/run_results.hpp>

namespace flowchamber::plot {

// The tables as tidy data: a header line, then one line per cell (row value by row value, and
// within one row value column by column) with the row variable and its value, the column
// variable and its value, and the rolling, adherent and transmigrated densities in cells/cm^2.
// A value the results file does not give as a number is an empty field; so is the
// transmigrated density of a run without transmigration. Lines end with LF.
std::string tidyCsv(const RunResults& results);

// A number in the shortest fixed-point form that reads back as the same double: 10, 0.002, 88.794.
std::string csvNumber(const Reading& value);

// A text field, quoted when it holds a comma, a quote or a line break.
std::string csvText(std::string_view text);

} // namespace flowchamber::plot
