#pragma once

#include <memory>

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

// Cells per second that land in the near-wall band over the segment ending at each of n grid
// points (x_i = (i - 1) L / (n - 1)); Fland(1) = 0. Each point's inlet height is the one
// criticalHeight finds for it, to the bit, but the climb through the heights is made once for all
// points together: the heights climbed do not depend on the distance.
GridArray landingFlux(const Conditions& params, int n = gridPointCount);

// The same, formed once per flow condition and grid and kept: it depends only on the chamber, the
// cells, the flow and n, never on the rate constants, so every sweep point and every forward run of
// a fit under the same flow shares it. Safe to call from several threads.
std::shared_ptr<const GridArray> sharedLandingFlux(const Conditions& params, int n);

} // namespace flowchamber
