#pragma once

#include <stdexcept>
#include <string>

namespace flowchamber::gnuplot {

// A picture that cannot be made (gnuplot missing or failing, a text or an output path gnuplot
// cannot take). The message is one line for the user.
class GnuplotError : public std::runtime_error {
public:
    explicit GnuplotError(const std::string& line) : std::runtime_error(line) {}
};

} // namespace flowchamber::gnuplot
