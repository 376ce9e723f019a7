#include <flowchamber/model/input_units.hpp>

namespace flowchamber {

void convertDefaultsToSi(Chamber& p) {
    const double centimetre = static_cast<double>(0.01f);
    p.halfHeight = p.halfHeight * 0.0254;
    p.width = p.width * centimetre;
    p.length = p.length * centimetre;
    p.cellDensity = p.cellDensity * 1000.0;
    p.mediumDensity = p.mediumDensity * 1000.0;
    p.cellRadius = p.cellRadius * 1e-6;
    p.microvilliLength = p.microvilliLength * 1e-6;
}

double rollingVelocityFromMicrometresPerSecond(double micrometresPerSecond) { return micrometresPerSecond * 1e-6; }

double inletConcentrationFromMillionsPerMl(double millionsPerMl) { return (millionsPerMl * 1e6) * 1e6; }

} // namespace flowchamber
