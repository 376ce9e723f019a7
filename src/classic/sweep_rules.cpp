#include "sweep_rules.hpp"

#include <cstdio>

namespace flowchamber {

std::string describeNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

} // namespace flowchamber
