#pragma once

#include <string>
#include <string_view>

namespace flowchamber::plot {

// What the plots need to know about a variable that a run can sweep.
struct SweptVariable {
    std::string_view tableLabel;   // as the tables print it: "theta_ar(/s)"
    std::string_view name;         // for axis titles and legends: "theta_ar"
    std::string_view unit;         // for axis titles: "1/s"
    std::string_view echoName;     // in the echo lines of a rate constant: "Theta_ar"; empty for t and x
};

// The variable a table label belongs to, or nullptr for a label this program does not know.
const SweptVariable* findSweptVariable(std::string_view tableLabel);

// "theta_ar (1/s)"; an unknown label is shown as it stands.
std::string axisTitle(std::string_view tableLabel);

// The variable's name without its unit: "theta_ar"; an unknown label as it stands.
std::string variableName(std::string_view tableLabel);

inline constexpr std::string_view timeLabel = "time(s)";
inline constexpr std::string_view positionLabel = "x*";

} // namespace flowchamber::plot
