#pragma once

#include <memory>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/kinetics/grid.hpp>
#include <flowchamber/model/grid_points.hpp>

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

// Cells per second that enter within the near-wall band itself: below the first height the climb
// steps to (3a + lm + 0.001 a), where a cell that lands at once comes from. The second-order
// landing form gives them to the band's inlet value.
double bandsOwnInletFlux(const Conditions& params);

// Cells per second that land in the near-wall band over the segment ending at each of n grid
// points (x_i = (i - 1) L / (n - 1)); Fland(1) = 0. Each point's inlet height is the one
// criticalHeight finds for it, to the bit, but the climb through the heights is made once for all
// points together: the heights climbed do not depend on the distance.
//
// LandingForm::secondOrder returns what the equations take in place of it, in the same units: with
// q_i the cells entering below the inlet height of point i (q_1 that of a vanishing distance, the
// cells entering within the band itself), the landing at point i is the slope of q there on the
// grid's stencil, times the spacing: (q_3 - q_1) / 2 at point 2, (3 q_i - 4 q_i-1 + q_i-2) / 2
// beyond. On the model's grids the first segment takes q_1 at point 2; as they are refined that
// becomes an inflow concentrated at the inlet, which the slopes (central at point 2, upstream
// beyond) carry on as a step of the band 9/4 times the step that the continuous equations make of
// such an inflow: 2 across point 2's central slope, then a quarter more as the upstream slopes'
// differences shrink by thirds from 1/2. The model's continuous answer has that step, so this form
// gives it to the band's inlet value, through the inlet's weights in the slopes of points 2 and 3:
// + (9/8) q_1 at point 2 and - (9/8) q_1 at point 3. Both forms have the same continuous answer;
// this one without the first-order error of landing at the segments' ends.
GridArray landingFlux(const Conditions& params, int n = gridPointCount, LandingForm form = LandingForm::perSegment);

// The same, formed once per flow condition and grid and kept: it depends only on the chamber, the
// cells, the flow and n, never on the rate constants, so every sweep point and every forward run of
// a fit under the same flow shares it. Safe to call from several threads.
std::shared_ptr<const GridArray> sharedLandingFlux(const Conditions& params, int n,
                                                   LandingForm form = LandingForm::perSegment);

} // namespace flowchamber
