#pragma once

#include "simulation_parameters.hpp"

namespace flowchamber {

// Stops the run before the sweep-variable dialogue when a flow input can only end in an
// integrator failure that does not name it: a shear stress, rolling velocity or inlet
// concentration that is not a finite number (a reply beyond the range of numbers, such as 1e400,
// reads as infinite), or an inlet concentration of zero or less, which the rate equations divide
// by. Every other value is used as given.
// Called with the inlet concentration as typed (million cells/ml), before its conversion.
void checkFlowInputs(const SimulationParameters& params);

} // namespace flowchamber
