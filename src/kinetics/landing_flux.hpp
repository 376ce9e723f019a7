#pragma once

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/kinetics/grid.hpp>

namespace flowchamber {

// Volumetric flow rate through the chamber, m^3/s: Qv = 2 b^2 w S / 3.
double volumetricFlowRate(const Conditions& params);

// Follows a settling cell backward from the height h0 (the top of the near-wall band) upward in
// steps of dh and returns the inlet height from which a cell reaches the band at the distance x
// downstream, to within one step: the first stepped height whose accumulated travel exceeds
// x - tol, or the last height below the top plate. criticalHeight(0, ...) is 0.
double criticalHeight(double x, double h0, double dh, double tol, const Conditions& params);

// Cells per second that enter the chamber with their centres between a + lm and y: simple shear
// below E = 4a + lm, the parabolic channel profile above.
double inletFluxBelow(double y, const Conditions& params);

// Cells per second that land in the near-wall band over the segment ending at each grid point;
// Fland(1) = 0. Depends only on the chamber, the cells and the flow, so it is formed once per run.
GridArray landingFlux(const Conditions& params);

} // namespace flowchamber
