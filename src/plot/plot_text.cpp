/*
 * Turns the labels and numbers of the tables into the wording of the pictures, in gnuplot's
 * enhanced text. A known table label is looked up in a fixed table whose symbols already carry
 * their markup; an unknown one goes through enhancedLiteral instead. Nothing here keeps state
 * between calls.
 */
#include "plot_text.hpp"

#include <array>

#include "swept_variables.hpp"

namespace flowchamber::plot {

namespace {

struct VariableNaming {
    std::string_view tableLabel;
    std::string_view symbol;
    std::string_view unit;
    std::string_view axisName; // said before the symbol on an axis, for t and x
};

// Symbols and units go into the titles without escaping, so one that is to show a markup character
// needs its backslash here.
constexpr std::array<VariableNaming, 7> namings{{
    {timeLabel, "t", "s", "time "},
    {positionLabel, "x*", "fraction of chamber length", "position "},
    {"theta_fr(/m)", "θ_{fr}", "1/m", ""},
    {"theta_ra(/m)", "θ_{ra}", "1/m", ""},
    {"theta_cc", "θ_{cc}", "", ""},
    {"theta_ar(/s)", "θ_{ar}", "1/s", ""},
    {"theta_rf(/m)", "θ_{rf}", "1/m", ""},
}};

const VariableNaming* namingOf(std::string_view tableLabel) {
    for (const VariableNaming& naming : namings) {
        if (naming.tableLabel == tableLabel) return &naming;
    }
    return nullptr;
}

} // namespace

std::string enhancedLiteral(std::string_view text) {
    std::string literal;
    for (char c : text) {
        if (std::string_view("^_@&~{}\\").find(c) != std::string_view::npos) literal += '\\';
        literal += c;
    }
    return literal;
}

std::string shortNumber(std::string_view printed) {
    const auto point = printed.find('.');
    // An exponent must stop the shortening: "1.5e10" would otherwise lose its last zero and become
    // "1.5e1".
    if (point == std::string_view::npos || printed.find_first_not_of("+-0123456789.") != std::string_view::npos) {
        return std::string(printed);
    }
    std::string_view kept = printed;
    while (kept.size() > point + 1 && kept.back() == '0') kept.remove_suffix(1);
    // "300.000" is down to "300." here and drops its bare point, while "0.050" stopped at "0.05".
    if (kept.size() == point + 1) kept.remove_suffix(1);
    // A zero printed without a digit before its point, such as "-.000", has nothing but its sign
    // left.
    if (kept.empty() || kept == "-" || kept == "+") return "0";
    return std::string(kept);
}

// "θ_{fr}" counts 3: θ by the first of its two bytes, then f and r. An escaped character counts
// once.
std::size_t shownLength(std::string_view enhancedText) {
    std::size_t length = 0;
    for (std::size_t k = 0; k < enhancedText.size(); ++k) {
        const char c = enhancedText[k];
        if (c == '\\' && k + 1 < enhancedText.size()) {
            ++k;
            ++length;
        } else if (c == '^' || c == '_' || c == '{' || c == '}') {
            continue;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++length; // the first byte of a UTF-8 character
        }
    }
    return length;
}

std::string variableSymbol(std::string_view tableLabel) {
    const VariableNaming* naming = namingOf(tableLabel);
    return naming ? std::string(naming->symbol) : enhancedLiteral(tableLabel);
}

std::string variableUnit(std::string_view tableLabel) {
    const VariableNaming* naming = namingOf(tableLabel);
    return naming ? std::string(naming->unit) : std::string();
}

std::string axisTitleMarkup(std::string_view tableLabel) {
    const VariableNaming* naming = namingOf(tableLabel);
    if (!naming) return enhancedLiteral(tableLabel);
    std::string title = std::string(naming->axisName) + std::string(naming->symbol);
    return naming->unit.empty() ? title : title + " (" + std::string(naming->unit) + ")";
}

} // namespace flowchamber::plot
