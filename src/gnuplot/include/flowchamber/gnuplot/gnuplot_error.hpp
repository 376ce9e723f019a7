#pragma once

#include <stdexcept>
#include <string>

namespace flowchamber::plot {

// A plot that cannot be made (gnuplot missing or failing, an output path gnuplot cannot take).
// The message is one line for the user.
class PlotError : public std::runtime_error {
public:
    explicit PlotError(const std::string& line) : std::runtime_error(line) {}
};

} // namespace flowchamber::plot
