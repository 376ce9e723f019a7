#pragma once

#include <vector>

#include <flowchamber/kinetics/grid.hpp>
#include <flowchamber/kinetics/rate_equations.hpp>
#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/grid_points.hpp>
#include <flowchamber/model/sweep_plan.hpp>

#include "stepping.hpp"

namespace flowchamber {

struct PointUpdateFactors;

// The rolling cells near the inlet, carried along their paths instead of by the grid's slopes.
//
// No cell rolls in at the inlet, and the cells caught near it roll downstream slowly (ur, a few
// µm/s). So the rolling cells have a layer at the inlet: within x < ur t of it they are only those
// caught since the path through x left the inlet; beyond, all caught since the start. The layer
// ends in a kink at the front x = ur t, and its curvature has the length ur / (release + adhesion
// rate), both a fraction of one segment of the coarse grids. A uniform grid's slopes there make a
// first-order error of their own, which kept the points near the front on 161 to 321 points.
//
// With the inlet's value written as the smooth part less a correction,
//
//     Y3 = V + V0(tau) - B,     B(x, tau) = V0(tau - x / ur*) exp(-kappa x / ur*)  (x < ur* tau, else 0),
//
// (ur* the rolling speed in chamber lengths per scaled time), B carries exactly what the inlet
// takes away: it obeys the rolling cells' transport with the linear loss kappa = lambda - mu
// (lambda: release and firm adhesion per rolling cell; mu: capture by bound cells per rolling cell
// at the inlet, where the floor is free; where mu is the larger, the correction grows, at most by
// e^10 along a path) and equals V0 at the inlet. V0 is the rolling cells an
// inlet would hold if cells rolled in from upstream as they roll on downstream:
//
//     dV0/dtau = g_in - kappa V0 - ur* dV/dx*(0),   g_in = C3 (capture into rolling at the inlet),
//
// and V (0 at the inlet) takes the rolling cells' equation with the forcing less dV0/dtau and plus
// -kappa B. Each part is exact: Y3 obeys the model's equation whatever V0 is. This V0 makes V smooth
// across the front, so the grid's slopes act only on a smooth function, and the layer is B,
// computed along the paths. The continuous answer is the model's; the grid error is second order
// again. Only the refined equations (LandingForm::secondOrder) take it; the model's own grids keep
// the slopes on the rolling cells themselves.
//
// Between coupling steps the state holds the rolling cells themselves (the exchanges are formed
// from them); a step turns them into V, integrates V with the forcing shifted, and turns V back.
class RollingLayer {
public:
    // Off unless the run takes the refined equations. `factors` are the explicit update's, with the
    // sweep point's rate constants set.
    void start(const Conditions& params, const RateCoefficients& coefficients, const Stepping& stepping,
               const PointUpdateFactors& factors);
    bool on() const { return on_; }

    // Before the rolling cells are integrated from tau over h: Y3 becomes V, and farShift(i) is what
    // the forcing gains in the units of Far (the forcing is C3 times the sum of the exchanges).
    // `ahead` > 0 carries the correction and V0's rate on to the step's middle, as the refined
    // exchanges are: value + ahead x (value - its value a step before), ahead = h / (2 h before).
    void beforeStep(GridArray& Y3, GridArray& farShift, double ahead = 0.0);
    // After it: V0 and the correction move on to tau + h, and Y3 becomes the rolling cells again.
    void afterStep(GridArray& Y3, double tau, double h);

    // How the same parts move with the logarithm of one rate constant: a tangent of Y3 goes through
    // the same steps, with the derivatives of V0, of the correction and of the rates kappa and g_in.
    struct Tangent {
        double V0 = 0.0;
        double g0 = 0.0;
        double g0Before = 0.0;           // V0's rate as formed at the step before's start
        std::vector<double> start, rate; // dV0 at each recorded step's start, and its slope over it
        std::vector<double> B;           // the correction's tangent at the grid points
        std::vector<double> BBefore;     // and at the step before's start
    };
    Tangent startTangent() const;
    // Called after the values' beforeStep, with the same `ahead`.
    void beforeTangentStep(Tangent& t, RateConstant constant, GridArray& dY3, GridArray& farShift,
                           double ahead = 0.0) const;
    void afterTangentStep(Tangent& t, RateConstant constant, GridArray& dY3, double h) const;

private:
    // A block's layer takes each lane's rates and decay from the lane's own.
    template <typename Grid> friend class LaneRollingLayer;

    double V0At(int j, double t) const;
    double dV0At(const Tangent& d, int j, double t) const;
    int historyBefore(double t) const;
    int historyFrom(int j, double t) const;
    double dKappa(RateConstant constant) const;
    void forgetBefore(double oldest);

    bool on_ = false;
    int n_ = 0;
    double spacing_ = 0.0; // 1 / (n - 1)
    double speed_ = 0.0;   // ur*, chamber lengths per scaled time
    double kappa_ = 0.0, lambda_ = 0.0, mu_ = 0.0;
    bool kappaFollowsRates_ = false; // kappa = lambda - mu, or the slowest growth allowed
    double releaseShare_ = 0.0; // the share of lambda that release takes (the rest: firm adhesion)
    double gIn_ = 0.0;
    double perC3_ = 0.0;
    double V0_ = 0.0;
    double g0_ = 0.0; // the rate of V0 over the step under way
    double g0Before_ = 0.0; // V0's rate as formed at the step before's start
    std::vector<double> lag_;   // scaled time for the inlet's cells to roll to each grid point
    std::vector<double> decay_; // exp(-kappa lag)
    std::vector<double> B_;     // the correction at each grid point after the last step
    std::vector<double> BBefore_; // the same a step earlier
    std::vector<double> BAhead_;  // the correction the step under way integrates with
    // V0 at the start of each coupling step since the oldest the outlet still needs, the step's
    // start and V0's rate over it.
    std::vector<double> historyTau_, historyV0_, historyRate_;
    // For each grid point, the recorded step its last look into the past fell in (-1: none yet).
    // Each point looks at a time that moves on with the run, so the search goes on from there.
    std::vector<int> found_;
};

} // namespace flowchamber
