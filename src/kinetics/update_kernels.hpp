#pragma once

// The arithmetic of the explicit update between the exchanges, in one place and compiled twice: by
// sweep_driver.cpp as the whole program is compiled, dividing where the model's equations divide and
// without fused products, so that the dialogue's tables come out to the bit; and by
// fast_step_kernels.cpp for Arithmetic::fast, where every division by a constant of the update is a
// product with its reciprocal, formed once per update, and products and sums fuse. The kernels have internal linkage, so
// that each file keeps the code its own flags made; the fast ones are reached through fastArithmetic.

#include <cstddef>

#include <flowchamber/kinetics/dae_integrator.hpp>
#include "exact_step_engine.hpp"

#include "lane_vector.hpp"

namespace flowchamber {

// What the explicit update between the exchanges needs that is the same at every grid point.
struct PointUpdateFactors {
    double a, b, vs, Cb, U2, pi, maxOccupied, transmigration, kar, kcc, dt;
    double coverPerBound, captureRate, releaseRate, adhesionRate, nearWallReach, nearWallShare, contactReach;
};

// The state of a block, lane l of every array belonging to its l-th sweep point: on the dialogue's
// grid (LaneGrid) or on a finer one (FineLaneGrid).
template <typename Grid> struct LaneBlockStateOn {
    Grid Y1{}, Y2{}, Y3{}, Adh{}, Trm{};
    LaneCouplingOn<Grid> coupling{};
    double tau1 = 0.0, tau2 = 0.0, tau3 = 0.0;
};
using LaneBlockState = LaneBlockStateOn<LaneGrid>;
using FineLaneBlockState = LaneBlockStateOn<FineLaneGrid>;

// The factors of the explicit update that differ between the sweep points of a block.
struct LaneRates {
    LaneValues kar, kcc, captureRate, releaseRate, adhesionRate;
};

// The kernels below as compiled for Arithmetic::fast (fast_step_kernels.cpp).
namespace fastArithmetic {
void updateDialogueGridPoints(const PointUpdateFactors& f, const double* __restrict Y1c, const double* __restrict Y2,
                              const double* __restrict Y3, double* __restrict Adh, double* __restrict Trm,
                              double* __restrict Ftm, double* __restrict Ffr, double* __restrict Frf,
                              double* __restrict Fra, double* __restrict Far, double* __restrict Fcc1,
                              double* __restrict Fcc2, double* __restrict Fcc);
void updateFineGridPoints(const PointUpdateFactors& f, int points, const double* __restrict Y1c,
                          const double* __restrict Y2, const double* __restrict Y3, double* __restrict Adh,
                          double* __restrict Trm, double* __restrict Ftm, double* __restrict Ffr,
                          double* __restrict Frf, double* __restrict Fra, double* __restrict Far,
                          double* __restrict Fcc1, double* __restrict Fcc2, double* __restrict Fcc);
void updateLanes(const PointUpdateFactors& factors, const LaneRates& rates, LaneBlockState& s);
} // namespace fastArithmetic

namespace {

// The constants the update divides by. In the exact arithmetic every division is made as the
// equations are written; in the fast one it is a product with the reciprocal, formed here once per
// update. The unused reciprocals of the exact arithmetic are never formed.
template <Arithmetic mode> struct UpdateDivisors {
    static constexpr bool fast = mode == Arithmetic::fast;
    explicit UpdateDivisors(const PointUpdateFactors& f)
        : perVs(fast ? 1.0 / f.vs : 0.0), perMaxOccupied(fast ? 1.0 / f.maxOccupied : 0.0),
          perCbVs(fast ? (1.0 / f.Cb) * perVs : 0.0) {}
    double perVs, perMaxOccupied, perCbVs;
};

// The arrays are distinct members of the sweep point; as restricted parameters the compiler knows
// that a write at one grid point changes nothing another point reads.
template <Arithmetic mode, typename Count>
__attribute__((always_inline)) inline void updateGridPoints(
    const PointUpdateFactors& factors, Count points, const double* __restrict Y1c, const double* __restrict Y2,
    const double* __restrict Y3, double* __restrict Adh, double* __restrict Trm, double* __restrict Ftm,
    double* __restrict Ffr, double* __restrict Frf, double* __restrict Fra, double* __restrict Far,
    double* __restrict Fcc1, double* __restrict Fcc2, double* __restrict Fcc) {
    // A copy the stores cannot reach, so that every factor stays in a register.
    const PointUpdateFactors f = factors;
    const double a = f.a, b = f.b, vs = f.vs, Cb = f.Cb, U2 = f.U2, pi = f.pi, dt = f.dt;
    const UpdateDivisors<mode> d(f);
    constexpr bool fast = UpdateDivisors<mode>::fast;
    for (int i = 0; i < points; ++i) {
        const double rolling = Y3[i];
        const double adherentBefore = Adh[i];
        // Capture into rolling sees the floor as it was before this step's new adherent cells.
        const double coverBefore = f.coverPerBound * (((vs * adherentBefore + a * rolling) * Cb) * pi);
        const double freeBefore = 1.0 - (fast ? coverBefore * d.perMaxOccupied : coverBefore / f.maxOccupied);
        const double capture = f.captureRate * Y2[i], release = f.releaseRate * rolling,
                     adhesion = f.adhesionRate * rolling;
        Ffr[i] = freeBefore * (fast ? capture * d.perVs : capture / vs);
        Frf[i] = fast ? release * d.perVs : release / vs;
        Fra[i] = fast ? adhesion * d.perVs : adhesion / vs;
        Far[i] = f.kar * adherentBefore;
        Ftm[i] = f.transmigration * adherentBefore;
        // dt 2b / vs is the length of the time step in seconds.
        const double gained = ((Fra[i] - Far[i]) - Ftm[i]) * dt, moved = dt * Ftm[i];
        const double adherent = ((fast ? gained * d.perVs : gained / vs) * 2.0) * b + adherentBefore;
        Adh[i] = adherent;
        Trm[i] = ((fast ? moved * d.perVs : moved / vs) * 2.0) * b + Trm[i];

        const double bound = vs * adherent + a * rolling;
        // Collisions with bound cells see the floor with this step's new adherent cells.
        const double coverAfter = f.coverPerBound * ((bound * Cb) * pi);
        const double freeAfter = 1.0 - (fast ? coverAfter * d.perMaxOccupied : coverAfter / f.maxOccupied);
        const double nearWallEncounters = (f.nearWallReach * (Cb * Y1c[i])) * f.nearWallShare;
        const double col1 = f.kcc * ((bound * nearWallEncounters) * Cb);
        Fcc1[i] = freeAfter * (fast ? col1 * d.perCbVs : (col1 / Cb) / vs);
        const double col2 = f.kcc * ((bound * (f.contactReach * ((Cb * Y2[i]) * U2))) * Cb);
        Fcc2[i] = freeAfter * (fast ? col2 * d.perCbVs : (col2 / Cb) / vs);
        Fcc[i] = Fcc1[i] + Fcc2[i];
    }
}

// updateGridPoints for every lane of a block: the same expressions in the same order, on any grid.
template <Arithmetic mode, typename State>
__attribute__((always_inline)) inline void updateLanesOf(const PointUpdateFactors& factors, const LaneRates& rates,
                                                         State& s) {
    const PointUpdateFactors f = factors;
    const double a = f.a, b = f.b, vs = f.vs, Cb = f.Cb, U2 = f.U2, pi = f.pi, dt = f.dt;
    const UpdateDivisors<mode> d(f);
    constexpr bool fast = UpdateDivisors<mode>::fast;
    LaneVector kar, kcc, captureRate, releaseRate, adhesionRate;
    loadLanes(kar, rates.kar);
    loadLanes(kcc, rates.kcc);
    loadLanes(captureRate, rates.captureRate);
    loadLanes(releaseRate, rates.releaseRate);
    loadLanes(adhesionRate, rates.adhesionRate);
    auto& c = s.coupling;
    for (std::size_t i = 0; i < s.Y3.size(); ++i) {
        LaneVector rolling, adherentBefore, contact, nearWall, transmigrated;
        loadLanes(rolling, s.Y3[i]);
        loadLanes(adherentBefore, s.Adh[i]);
        loadLanes(contact, s.Y2[i]);
        loadLanes(nearWall, c.Y1c[i]);
        loadLanes(transmigrated, s.Trm[i]);
        const LaneVector coverBefore = f.coverPerBound * (((vs * adherentBefore + a * rolling) * Cb) * pi);
        const LaneVector freeBefore = 1.0 - (fast ? coverBefore * d.perMaxOccupied : coverBefore / f.maxOccupied);
        const LaneVector capture = captureRate * contact, release = releaseRate * rolling,
                         adhesion = adhesionRate * rolling;
        const LaneVector Ffr = freeBefore * (fast ? capture * d.perVs : capture / vs);
        const LaneVector Frf = fast ? release * d.perVs : release / vs;
        const LaneVector Fra = fast ? adhesion * d.perVs : adhesion / vs;
        const LaneVector Far = kar * adherentBefore;
        const LaneVector Ftm = f.transmigration * adherentBefore;
        const LaneVector gained = ((Fra - Far) - Ftm) * dt, moved = dt * Ftm;
        const LaneVector adherent = ((fast ? gained * d.perVs : gained / vs) * 2.0) * b + adherentBefore;
        const LaneVector Trm = ((fast ? moved * d.perVs : moved / vs) * 2.0) * b + transmigrated;
        const LaneVector bound = vs * adherent + a * rolling;
        const LaneVector coverAfter = f.coverPerBound * ((bound * Cb) * pi);
        const LaneVector freeAfter = 1.0 - (fast ? coverAfter * d.perMaxOccupied : coverAfter / f.maxOccupied);
        const LaneVector nearWallEncounters = (f.nearWallReach * (Cb * nearWall)) * f.nearWallShare;
        const LaneVector col1 = kcc * ((bound * nearWallEncounters) * Cb);
        const LaneVector Fcc1 = freeAfter * (fast ? col1 * d.perCbVs : (col1 / Cb) / vs);
        const LaneVector col2 = kcc * ((bound * (f.contactReach * ((Cb * contact) * U2))) * Cb);
        const LaneVector Fcc2 = freeAfter * (fast ? col2 * d.perCbVs : (col2 / Cb) / vs);
        const LaneVector Fcc = Fcc1 + Fcc2;
        storeLanes(s.Adh[i], adherent);
        storeLanes(s.Trm[i], Trm);
        storeLanes(c.Ffr[i], Ffr);
        storeLanes(c.Frf[i], Frf);
        storeLanes(c.Fra[i], Fra);
        storeLanes(c.Far[i], Far);
        storeLanes(c.Fcc1[i], Fcc1);
        storeLanes(c.Fcc2[i], Fcc2);
        storeLanes(c.Fcc[i], Fcc);
    }
}

} // namespace

} // namespace flowchamber
