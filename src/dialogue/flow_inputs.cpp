/*
 * Asks at the console for shear stress, rolling velocity and inlet cell concentration, and derives
 * the shear rate and two velocities. All of them go into the one parameter record that the caller
 * passes in. Its cell and medium fields must be filled before readFlowInputs runs, because the
 * derived values need them.
 */
#include "dialogue/flow_input_checks.hpp"
#include "dialogue/flow_rules.hpp"
#include "dialogue/run_dialogue.hpp"
#include "report/echo_lines.hpp"

namespace flowchamber {

double shearRateOf(double shearStress, double viscosity) {
    // Wall shear stress in Pa over viscosity in Pa s.
    return (shearStress * static_cast<double>(0.1f)) / (viscosity * static_cast<double>(0.001f));
}

// Negative when the cell is lighter than the medium, zero at equal densities.
double settlingVelocityOf(const SimulationParameters& p) {
    // Stokes settling of a sphere of radius a.
    const double a = p.cellRadius;
    return (((p.cellDensity - p.mediumDensity) * ((a * 2.0) * a)) * static_cast<double>(9.81f)) /
           ((p.viscosity * 9.0) * static_cast<double>(0.001f));
}

double contactBandVelocityOf(const SimulationParameters& p) {
    // The shear flow at the mid-height of the contact band, a + lm/2 above the floor.
    return ((p.microvilliLength / 2.0) + p.cellRadius) * p.shearRate;
}

void readFlowInputs(SimulationParameters& params, RunIo& io) {
    writeConsoleMessage(io.screen, {});
    writeConsoleMessage(io.screen, {"Please input the simulation variables requested below"});
    writeFileMessage(io.results, {});
    writeFileMessage(io.results, {"*Simulation Variables Input"});

    writeConsoleMessage(io.screen, {"Shear stress in dyn/cm^2?"});
    params.shearStress = readNumber(io.replies);
    echoValue(io, "Shear stress:", params.shearStress, " dyn/cm^2");

    writeConsoleMessage(io.screen, {"Rolling velocity in micro-meter/s?"});
    params.rollingVelocity = readNumber(io.replies);
    echoValue(io, "Rolling veloicity ur:", params.rollingVelocity, " micro-meter/s");
    // Converted only after the echo, which shows the number in the unit typed.
    params.rollingVelocity = params.rollingVelocity * 1e-6;

    // The shear rate comes first: contactBandVelocityOf reads it from params.
    params.shearRate = shearRateOf(params.shearStress, params.viscosity);
    echoValue(io, "Shear rate:", params.shearRate, " /s");
    params.settlingVelocity = settlingVelocityOf(params);
    params.contactBandVelocity = contactBandVelocityOf(params);

    writeConsoleMessage(io.screen, {"Inlet cell conc. in million cells/ml?"});
    writeConsoleMessage(io.screen, {"Example, for 2x10^5 cells/ml, please input 0.2"});
    params.inletConcentration = readNumber(io.replies);
    echoValue(io, "Inlet cell conc. Cb:", params.inletConcentration, " million cells/ml");
    // The check sees the concentration still in million cells/ml, but the rolling velocity already
    // in m/s.
    checkFlowInputs(params);
    // First to cells/ml, then to cells/m^3: 0.2 becomes 2e11.
    params.inletConcentration = (params.inletConcentration * 1e6) * 1e6;

    writeConsoleMessage(io.screen, {});
}

} // namespace flowchamber
