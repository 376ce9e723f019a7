/*
 * Reads the three flow inputs in a fixed order, echoing each as typed before any conversion, and
 * derives the flow quantities from them and the chamber values. The chamber part of `params` must
 * therefore be filled in beforehand. On return the velocity and concentration are in the units the
 * computation uses.
 */
#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/input_units.hpp>
#include "flow_input_checks.hpp"
#include "run_dialogue.hpp"
#include <flowchamber/report/echo_lines.hpp>

namespace flowchamber {

void readFlowInputs(SimulationParameters& params, RunIo& io) {
    writeConsoleMessage(io.screen, {});
    writeConsoleMessage(io.screen, {"Please input the simulation variables requested below"});
    writeFileMessage(io.results, {});
    writeFileMessage(io.results, {"*Simulation Variables Input"});

    writeConsoleMessage(io.screen, {"Shear stress in dyn/cm^2?"});
    params.flow.shearStress = readNumber(io.replies);
    echoValue(io, "Shear stress:", params.flow.shearStress, " dyn/cm^2");

    writeConsoleMessage(io.screen, {"Rolling velocity in micro-meter/s?"});
    params.flow.rollingVelocity = readNumber(io.replies);
    echoValue(io, "Rolling veloicity ur:", params.flow.rollingVelocity, " micro-meter/s");
    // Converted only after the echo, which shows micro-metres per second; checkFlowInputs
    // multiplies by 1e6 to get the typed value back.
    params.flow.rollingVelocity = rollingVelocityFromMicrometresPerSecond(params.flow.rollingVelocity);

    // The shear rate comes first because the contact band velocity below is computed from it.
    params.derived.shearRate = shearRateOf(params.flow.shearStress, params.chamber.viscosity);
    echoValue(io, "Shear rate:", params.derived.shearRate, " /s");
    params.derived.settlingVelocity = settlingVelocityOf(params.chamber);
    params.derived.contactBandVelocity = contactBandVelocityOf(params.chamber, params.derived.shearRate);

    writeConsoleMessage(io.screen, {"Inlet cell conc. in million cells/ml?"});
    writeConsoleMessage(io.screen, {"Example, for 2x10^5 cells/ml, please input 0.2"});
    params.flow.inletConcentration = readNumber(io.replies);
    echoValue(io, "Inlet cell conc. Cb:", params.flow.inletConcentration, " million cells/ml");
    // Inputs the computation cannot start from stop here, before the run goes any further.
    checkFlowInputs(params);
    // Must follow the check, which expects the concentration as typed: 0.2 million cells/ml
    // becomes 2e11 cells/m^3 here.
    params.flow.inletConcentration = inletConcentrationFromMillionsPerMl(params.flow.inletConcentration);

    writeConsoleMessage(io.screen, {});
}

} // namespace flowchamber
