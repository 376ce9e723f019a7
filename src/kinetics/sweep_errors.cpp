#include <flowchamber/kinetics/sweep_errors.hpp>

#include <array>
#include <sstream>

namespace flowchamber {

namespace {
std::string describeFailure(const RatePoint& rates, std::int32_t step, std::int32_t stepCount, DaeSystem system,
                            const std::string& integratorMessage) {
    static constexpr std::array<const char*, rateConstantCount> names = {"Theta_fr", "Theta_ra", "Theta_cc",
                                                                         "Theta_ar", "Theta_rf"};
    std::ostringstream text;
    text.precision(6);
    text << "the integration failed at";
    for (int r = 0; r < rateConstantCount; ++r) text << (r == 0 ? " " : ", ") << names[r] << "=" << rates.value[r];
    text << ", time step " << step << " of " << stepCount << ", " << daeSystemName(system)
         << " system: " << integratorMessage;
    return text.str();
}
} // namespace

IntegrationFailure::IntegrationFailure(std::size_t point, const RatePoint& rates, std::int32_t step,
                                       std::int32_t stepCount, DaeSystem system, const std::string& integratorMessage)
    : std::runtime_error(describeFailure(rates, step, stepCount, system, integratorMessage)), point(point),
      rates(rates), step(step), stepCount(stepCount), system(system), integratorMessage(integratorMessage) {}

} // namespace flowchamber
