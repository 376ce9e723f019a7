#pragma once

#include <stdexcept>
#include <string>

namespace flowchamber::fit {

// A measurements file that cannot be used: the message names the file, the line and the column,
// what is wrong and what to do, in one line.
class MeasurementError : public std::runtime_error {
public:
    explicit MeasurementError(const std::string& line) : std::runtime_error(line) {}
};

// A fit that cannot be set up or whose result cannot be reported (a free constant that cannot
// start on a log scale, a best fit with flagged values, ...). One line for the user.
class FitError : public std::runtime_error {
public:
    explicit FitError(const std::string& line) : std::runtime_error(line) {}
};

} // namespace flowchamber::fit
