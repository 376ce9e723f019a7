#include <flowchamber/runconfig/run_config.hpp>

#include <array>

#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/input_units.hpp>
#include <flowchamber/model/names.hpp>

namespace flowchamber {

namespace {
struct ParameterNames {
    std::string_view key;
    std::string_view table;
};

// The rate constants come first, in their own order and under their own keys.
constexpr std::array<ParameterNames, runParameterCount> names = {{
    {keyOf(RateConstant::fr), "rates"},
    {keyOf(RateConstant::ra), "rates"},
    {keyOf(RateConstant::cc), "rates"},
    {keyOf(RateConstant::ar), "rates"},
    {keyOf(RateConstant::rf), "rates"},
    {"transmigration_time_s", "rates"},
    {"shear_stress_dyn_per_cm2", "flow"},
    {"rolling_velocity_um_per_s", "flow"},
    {"inlet_concentration_million_per_ml", "flow"},
}};
} // namespace

std::string_view keyOf(RunParameter parameter) { return names[static_cast<std::size_t>(parameter)].key; }
std::string_view tableOf(RunParameter parameter) { return names[static_cast<std::size_t>(parameter)].table; }

std::optional<RunParameter> runParameterNamed(std::string_view key) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k].key == key) return static_cast<RunParameter>(k);
    return std::nullopt;
}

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
