#include <flowchamber/model/stability_numbers.hpp>

#include <algorithm>

namespace flowchamber {

ExchangeInputs exchangeInputsOf(const Conditions& params, double stepSeconds) {
    ExchangeInputs in;
    in.cellRadius = params.chamber.cellRadius;
    in.microvilliLength = params.chamber.microvilliLength;
    in.shearRate = params.derived.shearRate;
    in.contactBandVelocity = params.derived.contactBandVelocity;
    in.rollingVelocity = params.flow.rollingVelocity;
    in.maxOccupiedFraction = params.chamber.maxOccupiedFraction;
    in.transmigrationRate = params.derived.transmigrationRate;
    in.stepSeconds = stepSeconds;
    return in;
}

namespace {
// The factor pi and the encounter factor of the capture by bound cells, as the exchange uses them.
const double pi = static_cast<double>(3.14f);
const double encounterFactor = static_cast<double>(0.947765f);

double freeShare(const ExchangeInputs& in, double bound) {
    return 1.0 - (in.cellRadius * in.cellRadius * pi * bound) / in.maxOccupiedFraction;
}
} // namespace

double captureIntoRollingNumber(const ExchangeInputs& in, double thetaFr) {
    return thetaFr * in.contactBandVelocity * in.stepSeconds;
}

double adherentReleaseNumber(const ExchangeInputs& in, double thetaAr) {
    return (thetaAr + in.transmigrationRate) * in.stepSeconds;
}

double rollingLossNumber(const ExchangeInputs& in, double thetaRa, double thetaRf) {
    return (thetaRa + thetaRf) * in.rollingVelocity * in.stepSeconds;
}

double boundCaptureNumber(const ExchangeInputs& in, double thetaCc, double bound) {
    const double a = in.cellRadius;
    const double lm = in.microvilliLength;
    const double perBoundCell = thetaCc * bound * freeShare(in, bound) * in.stepSeconds;
    const double contact = perBoundCell * 4.0 * a * in.contactBandVelocity;
    const double nearWall = perBoundCell * 2.0 * a * in.shearRate * (a + pi * (a + lm) / 2.0) * encounterFactor;
    return std::max(contact, nearWall);
}

double worstBoundDensity(const ExchangeInputs& in) {
    return in.maxOccupiedFraction / (2.0 * pi * in.cellRadius * in.cellRadius);
}

double worstBoundCaptureNumber(const ExchangeInputs& in, double thetaCc) {
    return boundCaptureNumber(in, thetaCc, worstBoundDensity(in));
}

} // namespace flowchamber
