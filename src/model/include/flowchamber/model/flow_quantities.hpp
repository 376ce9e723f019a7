#pragma once

#include <flowchamber/model/conditions.hpp>

namespace flowchamber {

// Shear rate at the floor, 1/s, from the wall shear stress in dyn/cm^2 and the viscosity in cp.
double shearRateOf(double shearStress, double viscosity);

// Stokes settling velocity of a cell, m/s.
double settlingVelocityOf(const Chamber& chamber);

// Speed of the shear flow at the mid-height of the contact band, a + lm/2 above the floor, m/s.
double contactBandVelocityOf(const Chamber& chamber, double shearRate);

// Rate at which adherent cells transmigrate, 1/s: ln 2 over the time they take.
double transmigrationRateOf(double transmigrationTime);

// Fills conditions.derived from the chamber, the flow and the rate constants.
void deriveQuantities(Conditions& conditions);

} // namespace flowchamber
