/*
 * Formats values as fields of exactly the given width: numbers stand at the right, texts at the
 * left, filled up with blanks or cut.
 */
#include <flowchamber/textio/number_fields.hpp>

#include <cmath>
#include <cstdio>

namespace flowchamber {

namespace {
std::string rightAligned(const std::string& text, int width) {
    // A number is not cut, since the rest would read as another number: 1234 in width 3 gives
    // "***".
    if (static_cast<int>(text.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

std::string nonFiniteText(double value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Inf" : "Inf";
}
} // namespace

std::string fixedField(double value, int width, int decimals) {
    if (!std::isfinite(value)) return rightAligned(nonFiniteText(value), width);
    // Longest case: 309 digits before the point plus sign, point and decimals.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text(buffer);
    // A negative value that rounds to zero loses its sign: -0.001 with two decimals gives "-0.00",
    // which becomes "0.00".
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return rightAligned(text, width);
}

std::string integerField(std::int64_t value, int width) {
    return rightAligned(std::to_string(value), width);
}

std::string textField(std::string_view text, int width) {
    std::string field(text.substr(0, static_cast<std::size_t>(width)));
    field.resize(static_cast<std::size_t>(width), ' ');
    return field;
}

} // namespace flowchamber
