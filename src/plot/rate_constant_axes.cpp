#include "rate_constant_axes.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "swept_variables.hpp"

namespace flowchamber::plot {

namespace {

constexpr int axisDecimals = 2;
constexpr int columnDecimals = 3;
constexpr int echoDecimals = 3;

struct SweepEchoes {
    double initial = 0.0;
    double increment = 0.0;
};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The value of the first echo line whose label matches, when it holds a number.
Reading echoValue(const std::vector<EchoLine>& echoes, std::string_view label) {
    for (const EchoLine& echo : echoes) {
        if (sameIgnoringCase(echo.label, label)) return echo.value;
    }
    return std::nullopt;
}

// The dialogue writes "Theta_ar0=", "increment Theta_ar=" (or "Increment Theta_ar=") and
// "Total number of Theta_ar values=" for a swept rate constant.
std::optional<SweepEchoes> sweepEchoes(const std::vector<EchoLine>& echoes, std::string_view echoName) {
    const std::string name(echoName);
    const Reading initial = echoValue(echoes, name + "0=");
    const Reading increment = echoValue(echoes, "increment " + name + "=");
    const Reading count = echoValue(echoes, "Total number of " + name + " values=");
    if (!initial || !increment || count != static_cast<double>(gridSize)) return std::nullopt;
    return SweepEchoes{*initial, *increment};
}

// The value as a fixed-point field prints it; a negative value that rounds to zero loses its sign.
std::string printed(double value, int decimals) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text(buffer);
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

// The k-th value of the sweep, in the order the sweep forms it, kept to the echoes' decimals.
double sweepValue(const SweepEchoes& sweep, int k) {
    const double value = (static_cast<double>(k) - 1.0) * sweep.increment + sweep.initial;
    return std::strtod(printed(value, echoDecimals).c_str(), nullptr);
}

int printedDecimals(bool isColumnAxis, int k) {
    return (isColumnAxis && k > 1) ? columnDecimals : axisDecimals;
}

void sharpenAxis(AxisReadings& axis, std::string_view label, const std::vector<EchoLine>& echoes, bool isColumnAxis) {
    const SweptVariable* variable = findSweptVariable(label);
    if (!variable || variable->echoName.empty()) return;
    const auto sweep = sweepEchoes(echoes, variable->echoName);
    if (!sweep) return;
    AxisReadings sharpened;
    for (int k = 1; k <= gridSize; ++k) {
        const double value = sweepValue(*sweep, k);
        const int decimals = printedDecimals(isColumnAxis, k);
        if (axis(k) && printed(*axis(k), decimals) != printed(value, decimals)) return;
        sharpened(k) = value;
    }
    axis = sharpened;
}

} // namespace

void sharpenRateConstantAxes(RunResults& results) {
    sharpenAxis(results.rowValues, results.rowLabel, results.echoes, false);
    sharpenAxis(results.columnValues, results.columnLabel, results.echoes, true);
}

} // namespace flowchamber::plot
