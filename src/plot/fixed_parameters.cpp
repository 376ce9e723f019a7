#include <flowchamber/plot/fixed_parameters.hpp>

#include <array>
#include <string_view>
#include <vector>

#include <flowchamber/plot/swept_variables.hpp>

namespace flowchamber::plot {

namespace {

constexpr std::array<std::string_view, 5> rateConstantNames{"Theta_fr", "Theta_ra", "Theta_cc", "Theta_ar", "Theta_rf"};

const EchoLine* findEcho(const RunResults& results, std::string_view label) {
    for (const EchoLine& echo : results.echoes) {
        if (echo.label == label) return &echo;
    }
    return nullptr;
}

std::string valueWithUnit(const EchoLine& echo) {
    return echo.unit.empty() ? echo.valueText : echo.valueText + " " + echo.unit;
}

bool isSwept(const RunResults& results, std::string_view tableLabel) {
    return results.rowLabel == tableLabel || results.columnLabel == tableLabel;
}

void addEcho(std::vector<std::string>& parts, const RunResults& results, std::string_view label,
             std::string_view shownAs) {
    if (const EchoLine* echo = findEcho(results, label)) parts.push_back(std::string(shownAs) + valueWithUnit(*echo));
}

} // namespace

std::vector<std::string> fixedParameters(const RunResults& results) {
    std::vector<std::string> parts;
    addEcho(parts, results, "Shear stress:", "shear stress ");
    addEcho(parts, results, "Inlet cell conc. Cb:", "Cb ");
    // A fixed rate constant has one echo line "Theta_fr=", a swept one "Theta_fr0=" and two more.
    for (std::string_view name : rateConstantNames) {
        addEcho(parts, results, std::string(name) + "=", std::string(name) + " = ");
    }
    if (!isSwept(results, timeLabel)) addEcho(parts, results, "Total time:", "end of run t = ");
    if (!isSwept(results, positionLabel)) parts.emplace_back("chamber centre x* = 0.5");
    return parts;
}

std::vector<std::string> wrappedParameterLines(const std::vector<std::string>& entries, std::size_t lineLength) {
    std::vector<std::string> lines;
    for (const std::string& entry : entries) {
        if (!lines.empty() && lines.back().size() + 2 + entry.size() <= lineLength) {
            lines.back() += ", " + entry;
        } else {
            lines.push_back(entry);
        }
    }
    return lines;
}

} // namespace flowchamber::plot
