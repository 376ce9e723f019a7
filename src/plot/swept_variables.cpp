/*
 * Keeps the fixed list of variables that a run can sweep and finds an entry by the exact label a
 * table prints; titles and names fall back to the label itself when it is not listed.
 */
#include "swept_variables.hpp"

#include <array>

namespace flowchamber::plot {

namespace {
// An empty last field makes sharpenAxis leave the axis as the table gave it.
constexpr std::array<SweptVariable, 7> sweptVariables{{
    {timeLabel, "time", "s", ""},
    {positionLabel, "x*", "fraction of chamber length", ""},
    {"theta_fr(/m)", "theta_fr", "1/m", "Theta_fr"},
    {"theta_ra(/m)", "theta_ra", "1/m", "Theta_ra"},
    {"theta_cc", "theta_cc", "dimensionless", "Theta_cc"},
    {"theta_ar(/s)", "theta_ar", "1/s", "Theta_ar"},
    {"theta_rf(/m)", "theta_rf", "1/m", "Theta_rf"},
}};
} // namespace

// The pointer refers to the constant table and stays valid for the whole run; upper and lower case
// must match.
const SweptVariable* findSweptVariable(std::string_view tableLabel) {
    for (const SweptVariable& variable : sweptVariables) {
        if (variable.tableLabel == tableLabel) return &variable;
    }
    return nullptr;
}

std::string axisTitle(std::string_view tableLabel) {
    const SweptVariable* variable = findSweptVariable(tableLabel);
    if (!variable) return std::string(tableLabel);
    return std::string(variable->name) + " (" + std::string(variable->unit) + ")";
}

std::string variableName(std::string_view tableLabel) {
    const SweptVariable* variable = findSweptVariable(tableLabel);
    return std::string(variable ? variable->name : tableLabel);
}

} // namespace flowchamber::plot
