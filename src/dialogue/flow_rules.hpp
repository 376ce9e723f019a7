#pragma once

#include "dialogue/simulation_parameters.hpp"

namespace flowchamber {

// The flow quantities derived from the inputs, in SI units (viscosity in cp).
double shearRateOf(double shearStress, double viscosity);
double settlingVelocityOf(const SimulationParameters& p);
double contactBandVelocityOf(const SimulationParameters& p);

} // namespace flowchamber
