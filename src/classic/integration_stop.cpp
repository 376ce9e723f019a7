/*
 * Composes the one-line account of a failed integration from the failure record and the plan. It
 * gives the place and time of the failure, then the rate constants, then one likely cause or
 * general advice, and last the integrator's message if there is one.
 */
#include "integration_stop.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

#include <flowchamber/model/names.hpp>

#include "stability_advice.hpp"

namespace flowchamber {

namespace {

// Seconds to a tenth, as the time column of the tables counts them.
std::string secondsOfFlow(double seconds) {
    // snprintf cuts the text to the buffer and still terminates it; 12.34 gives "12.3".
    char text[40];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

} // namespace

std::string integrationStopLine(const Conditions& params, const SweepPlan& plan,
                                const IntegrationFailure& failure) {
    const ExchangeInputs in = exchangeInputsOf(params, plan);
    std::string line = "the integration failed in the " + std::string(daeSystemName(failure.system)) + " system at " +
                       secondsOfFlow(failure.step * in.stepSeconds) + " s of flow (time step " +
                       std::to_string(failure.step) + " of " + std::to_string(failure.stepCount) + "), at";
    // The separator is a space for fr and a comma for the others, so the list reads correctly only
    // while fr comes first in allRateConstants.
    for (const RateConstant r : allRateConstants) {
        const RateConstantName& name = namesOf(r);
        line += std::string(r == RateConstant::fr ? " " : ", ") + std::string(name.symbol) + "=" +
                shortNumber(failure.rates[r], 6) + (name.dialogueUnit.empty() ? "" : " " + std::string(name.dialogueUnit));
    }
    // The first pass judges without a bound density; the worst-case density is tried only if that
    // finds nothing, so a number exceeded regardless of density takes precedence. Only the first
    // entry found is reported.
    std::vector<ExceededNumber> exceeded = exceededNumbers(in, failure.rates.value);
    // Capture by bound cells can only be judged at the worst, since the densities are lost.
    if (exceeded.empty()) exceeded = exceededNumbers(in, failure.rates.value, worstBoundDensity(in));
    if (!exceeded.empty()) {
        line += ": " + exceeded.front().sentence();
    } else {
        line += ": check the chamber and cell values in DATA.TXT, the flow inputs and the rate constants";
    }
    if (!failure.integratorMessage.empty()) line += " (integrator: " + failure.integratorMessage + ")";
    return line;
}

} // namespace flowchamber
