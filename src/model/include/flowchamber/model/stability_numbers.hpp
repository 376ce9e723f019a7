#pragma once

#include <flowchamber/model/conditions.hpp>

namespace flowchamber {

// What decides how many cells the populations exchange in one time step, in SI units.
struct ExchangeInputs {
    double cellRadius = 0.0;          // a, m
    double microvilliLength = 0.0;    // lm, m
    double shearRate = 0.0;           // S, 1/s
    double contactBandVelocity = 0.0; // U2, m/s
    double rollingVelocity = 0.0;     // ur, m/s
    double maxOccupiedFraction = 0.0; // fmax
    double transmigrationRate = 0.0;  // 1/s; 0 without transmigration
    double stepSeconds = 0.0;         // dt: the time between two exchanges, s
};

// The exchange inputs of a chamber and flow whose populations exchange cells every `stepSeconds`.
ExchangeInputs exchangeInputsOf(const Conditions& params, double stepSeconds);

// The populations exchange cells only between time steps: each one is integrated with the others'
// rates frozen, and the firmly adherent cells are advanced by an explicit Euler step. A loss that
// is frozen over a step of length dt is only right while it takes a small share of the population
// in that step. Each number below is that share, worked out from the exchange terms: one step
// multiplies the population's deviation by about 1 - number, so above 1 it changes sign every
// step (the tables zig-zag and go negative) and above 2 it grows every step (they blow up).

// Contact-band cells captured into rolling: Theta_fr U2 dt. The capture term
// U2 lm Theta_fr Y2 / vs, times 2b/lm in the contact equation and dt in scaled time, with the
// share of the floor left free taken as 1 (it only lowers the number).
double captureIntoRollingNumber(const ExchangeInputs& in, double thetaFr);

// Adherent cells leaving by resuming rolling or transmigrating: (Theta_ar + transmigration rate) dt,
// the decay factor of the explicit step of the adherent cells.
double adherentReleaseNumber(const ExchangeInputs& in, double thetaAr);

// Rolling cells lost to firm adhesion and to release: (Theta_ra + Theta_rf) ur dt. The terms
// ur a Theta Y3 / vs, times 2b/a in the rolling equation and dt in scaled time.
double rollingLossNumber(const ExchangeInputs& in, double thetaRa, double thetaRf);

// Free cells caught by bound cells when `bound` cells per m^2 (adherent plus rolling) cover the
// floor. The larger of the two bands' shares:
//   contact band:   Theta_cc n f 4 a U2 dt
//   near-wall band: Theta_cc n f 2 a S (a + pi (a + lm)/2) 0.947765 dt
// where n is the bound density and f = 1 - pi a^2 n / fmax the share of the floor left free. It
// grows with the bound density until half of the floor that bound cells can cover is taken.
double boundCaptureNumber(const ExchangeInputs& in, double thetaCc, double bound);

// The bound density at which boundCaptureNumber is largest (half of what the floor can hold), and
// that largest value: what Theta_cc can do at the worst once enough cells are bound.
double worstBoundDensity(const ExchangeInputs& in);
double worstBoundCaptureNumber(const ExchangeInputs& in, double thetaCc);

} // namespace flowchamber
