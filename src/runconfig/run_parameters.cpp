#include <flowchamber/runconfig/run_config.hpp>

#include <array>

#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/input_units.hpp>
#include <flowchamber/model/names.hpp>

namespace flowchamber {

void setRunParameter(Conditions& c, RunParameter parameter, double value) {
    switch (parameter) {
    case RunParameter::Theta_fr: c.rates.Theta_fr = value; break;
    case RunParameter::Theta_ra: c.rates.Theta_ra = value; break;
    case RunParameter::Theta_cc: c.rates.Theta_cc = value; break;
    case RunParameter::Theta_ar: c.rates.Theta_ar = value; break;
    case RunParameter::Theta_rf: c.rates.Theta_rf = value; break;
    case RunParameter::transmigrationTime:
        c.rates.hasTransmigration = true;
        c.rates.transmigrationTime = value;
        break;
    case RunParameter::shearStress: c.flow.shearStress = value; break;
    case RunParameter::rollingVelocity: c.flow.rollingVelocity = rollingVelocityFromMicrometresPerSecond(value); break;
    case RunParameter::inletConcentration:
        c.flow.inletConcentration = inletConcentrationFromMillionsPerMl(value);
        break;
    }
    deriveQuantities(c);
}

} // namespace flowchamber
