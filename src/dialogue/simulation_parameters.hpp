#pragma once

#include <cstdint>
#include <string>

namespace flowchamber {

// The physical parameters of one run. The set-up, the flow inputs and the sweep-variable
// dialogue fill it; from the computation on it is only read. After the dialogue every field
// is in SI units, except viscosity (cp) and shear stress (dyn/cm^2), which are only used to
// derive the shear rate and the settling velocity.
struct SimulationParameters {
    // Chamber, cells and medium (DATA.TXT).
    double halfHeight = 0.0;          // b, m (entered in inch)
    double width = 0.0;               // w, m (entered in cm)
    double length = 0.0;              // L, m (entered in cm)
    double viscosity = 0.0;           // mu, cp
    double cellDensity = 0.0;         // rho_c, kg/m^3 (entered in g/ml)
    double mediumDensity = 0.0;       // rho_m, kg/m^3 (entered in g/ml)
    double cellRadius = 0.0;          // a, m (entered in micro-metre)
    double microvilliLength = 0.0;    // lm, m (entered in micro-metre)
    double maxOccupiedFraction = 0.0; // fmax

    // Flow (console).
    double shearStress = 0.0;         // tau_w, dyn/cm^2
    double rollingVelocity = 0.0;     // ur, m/s (entered in micro-metre/s)
    double shearRate = 0.0;           // S, 1/s
    double settlingVelocity = 0.0;    // vs, m/s
    double contactBandVelocity = 0.0; // U2, m/s
    double inletConcentration = 0.0;  // Cb, cells/m^3 (entered in million cells/ml)

    // Run duration, rate constants and transmigration (sweep-variable dialogue).
    double totalTime = 0.0; // s
    double Theta_fr = 0.0;  // 1/m; the first value when swept
    double Theta_ra = 0.0;  // 1/m
    double Theta_cc = 0.0;  // dimensionless
    double Theta_ar = 0.0;  // 1/s
    double Theta_rf = 0.0;  // 1/m
    bool hasTransmigration = false;
    double transmigrationTime = 0.0; // s
    double transmigrationRate = 0.0; // 1/s

    std::int32_t runNumber = 0;
    std::string runDigits; // exactly two characters once the run number is read
};

} // namespace flowchamber
