#pragma once

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/kinetics/grid.hpp>

namespace flowchamber {

// The arrays through which the populations exchange cells, one value per grid point. The sweep
// driver rewrites them between time steps; while an integrator runs they are constants of the
// equations.
struct CouplingArrays {
    CouplingArrays() = default;
    explicit CouplingArrays(int n) : Fland(n), Y1c(n), Ffr(n), Frf(n), Fra(n), Far(n), Fcc1(n), Fcc2(n), Fcc(n) {}

    GridArray Fland; // cells/s landing in the near-wall band over the segment ending at each point
    GridArray Y1c;   // the near-wall band as its last integration left it
    GridArray Ffr;   // capture of contact-band cells into rolling
    GridArray Frf;   // release of rolling cells back into the free stream
    GridArray Fra;   // rolling cells becoming firmly adherent
    GridArray Far;   // adherent cells resuming rolling
    GridArray Fcc1;  // near-wall-band cells captured by bound cells
    GridArray Fcc2;  // contact-band cells captured by bound cells
    GridArray Fcc;   // Fcc1 + Fcc2
};

// Coefficients of the three transport equations; they depend on the parameters only.
struct RateCoefficients {
    double K = 0.0;  // share of the settling velocity that carries cells into the contact band
    double A1 = 0.0; // carriage of the near-wall band
    double B1 = 0.0; // settling out of, and capture in, the near-wall band
    double A2 = 0.0; // carriage of the contact band
    double C2 = 0.0; // settling into the contact band
    double B2 = 0.0; // capture and release in the contact band
    double A3 = 0.0; // rolling along the floor
    double C3 = 0.0; // exchange of rolling cells with the other populations
};

RateCoefficients rateCoefficients(const Conditions& params);

// Everything a residual reads: handed to the integrator with the residual, never global.
struct ResidualContext {
    const Conditions& params;
    const RateCoefficients& coefficients;
    const CouplingArrays& coupling;
};

// Residuals g(tau, y, y') of the three populations on n grid points (n >= 3; the coupling arrays
// hold at least n values): y, yprime and g point at n doubles each, element 0 being the inlet. Row 1
// holds the inlet value; rows 2 ... n are y' = f(y), with the spacing 1 / (n - 1) in the slope along
// the chamber and the landing flux spread over segments of length L / (n - 1). tau does not enter.
// No allocation.
void nearWallResidual(int n, double tau, const double* y, const double* yprime, double* g,
                      const ResidualContext& context);
void contactResidual(int n, double tau, const double* y, const double* yprime, double* g,
                     const ResidualContext& context);
void rollingResidual(int n, double tau, const double* y, const double* yprime, double* g,
                     const ResidualContext& context);

using ResidualFunction = void (*)(int n, double tau, const double* y, const double* yprime, double* g,
                                  const ResidualContext& context);

} // namespace flowchamber
