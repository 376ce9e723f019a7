#pragma once

#include <cstdint>
#include <string>

#include <flowchamber/model/conditions.hpp>

namespace flowchamber {

// What the dialogue gathers for one run: the conditions of the computation and the run number
// that names the results file. The set-up, the flow inputs and the sweep-variable dialogue fill
// it; from the computation on it is only read.
struct SimulationParameters : Conditions {
    std::int32_t runNumber = 0;
    std::string runDigits; // exactly two characters once the run number is read
};

} // namespace flowchamber
