#pragma once

#include <string_view>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber::testing {

// The [chamber] table of a run config that holds the values of examples/DATA.TXT, as a user writes it.
inline constexpr std::string_view exampleChamberToml = R"([chamber]
half_height_inch = 0.005
width_cm = 1.0
length_cm = 2.0
viscosity_cp = 1.0
cell_density_g_per_ml = 1.077
medium_density_g_per_ml = 1.0
cell_radius_um = 4.25
microvilli_length_um = 0.35
max_occupied_fraction = 0.55
)";

// The flow inputs of a run as the user types them.
struct FlowInputs {
    double shearStress = 2.0;        // dyn/cm^2
    double rollingVelocity = 5.0;    // micro-metre/s
    double inletConcentration = 1.0; // million cells/ml
};

// The chamber and cells of examples/DATA.TXT with the given flow, converted and derived by the
// model's own rules, as the dialogue leaves them.
Conditions exampleChamber(const FlowInputs& flow = FlowInputs{});

// The example chamber with the constants of examples/fr_ra.answers as fixed values: Theta_fr 5 /m,
// Theta_ra 100 /m, Theta_cc 0.002, Theta_ar 0.001 /s, Theta_rf 50 /m.
Conditions exampleRates(const FlowInputs& flow = FlowInputs{});

// Sets the total time, the time stepping the dialogue derives from it, and transmigration (a time
// of 0 means none).
void setDuration(Conditions& conditions, SweepPlan& plan, double totalTime, double transmigrationTime);

// Every rate constant fixed at the value of the parameters.
SweepPlan fixedRatePlan();

// Sweeps a rate constant over ten values from its value in the parameters.
void sweepRate(SweepPlan& plan, RateConstant rate, double increment);

// The swept pair named as the dialogue's tests name it: "t,x", "x,Theta_cc", "Theta_ar,Theta_rf".
SweptPair sweptPairOf(std::string_view names);

} // namespace flowchamber::testing
