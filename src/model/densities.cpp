#include <flowchamber/model/densities.hpp>

namespace flowchamber {

namespace {
// Densities are computed in cells per m^2 and shown in cells per cm^2.
constexpr double perSquareCentimetre = 0.0001;
} // namespace

double rollingCellsPerCm2(const Conditions& c, double scaledRolling) {
    return ((c.flow.inletConcentration * scaledRolling) * c.chamber.cellRadius) * perSquareCentimetre;
}

double adherentCellsPerCm2(const Conditions& c, double scaledAdherent) {
    return ((c.flow.inletConcentration * scaledAdherent) * c.derived.settlingVelocity) * perSquareCentimetre;
}

double transmigratedCellsPerCm2(const Conditions& c, double scaledTransmigrated) {
    return ((c.flow.inletConcentration * scaledTransmigrated) * c.derived.settlingVelocity) * perSquareCentimetre;
}

} // namespace flowchamber
