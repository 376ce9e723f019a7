#pragma once

namespace flowchamber {

// The chamber, the cells and the medium: the nine values of DATA.TXT. SI units, except the
// viscosity, which stays in centipoise because the flow quantities are derived from it in cp.
struct Chamber {
    double halfHeight = 0.0;          // b, m (DATA.TXT: inch)
    double width = 0.0;               // w, m (DATA.TXT: cm)
    double length = 0.0;              // L, m (DATA.TXT: cm)
    double viscosity = 0.0;           // mu, cp
    double cellDensity = 0.0;         // rho_c, kg/m^3 (DATA.TXT: g/ml)
    double mediumDensity = 0.0;       // rho_m, kg/m^3 (DATA.TXT: g/ml)
    double cellRadius = 0.0;          // a, m (DATA.TXT: micro-metre)
    double microvilliLength = 0.0;    // lm, m (DATA.TXT: micro-metre)
    double maxOccupiedFraction = 0.0; // fmax, share of the floor that bound cells can cover

    bool operator==(const Chamber&) const = default;
};

// The flow through the chamber as the experimenter sets it.
struct Flow {
    double shearStress = 0.0;        // tau_w, dyn/cm^2
    double rollingVelocity = 0.0;    // ur, m/s (entered in micro-metre/s)
    double inletConcentration = 0.0; // Cb, cells/m^3 (entered in million cells/ml)

    bool operator==(const Flow&) const = default;
};

// The capture, adhesion and release rate constants, and the time adherent cells take to
// transmigrate.
struct RateConstants {
    double Theta_fr = 0.0; // free cells captured into rolling, 1/m
    double Theta_ra = 0.0; // rolling cells becoming firmly adherent, 1/m
    double Theta_cc = 0.0; // free cells captured by bound cells, dimensionless
    double Theta_ar = 0.0; // adherent cells resuming rolling, 1/s
    double Theta_rf = 0.0; // rolling cells released into the free stream, 1/m
    bool hasTransmigration = false;
    double transmigrationTime = 0.0; // s; only with transmigration

    bool operator==(const RateConstants&) const = default;
};

// What follows from the inputs above (deriveQuantities); the computation reads these instead of
// forming them again.
struct DerivedQuantities {
    double shearRate = 0.0;           // S, 1/s
    double settlingVelocity = 0.0;    // vs, m/s
    double contactBandVelocity = 0.0; // U2, m/s
    double transmigrationRate = 0.0;  // 1/s; 0 without transmigration

    bool operator==(const DerivedQuantities&) const = default;
};

// Everything one integration of the adhesion model reads. The rate constants hold the fixed
// values, or the first values of those that a sweep varies.
struct Conditions {
    Chamber chamber;
    Flow flow;
    RateConstants rates;
    double totalTime = 0.0; // s
    DerivedQuantities derived;

    bool operator==(const Conditions&) const = default;
};

} // namespace flowchamber
