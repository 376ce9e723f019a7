#include "fixed_parameters.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include <flowchamber/model/names.hpp>

#include "end_time.hpp"
#include "plot_text.hpp"
#include "swept_variables.hpp"

namespace flowchamber::plot {

namespace {

// The rate constants as the picture writes them (gnuplot's enhanced text), in their order.
constexpr std::array<std::string_view, rateConstantCount> pictureSymbols{"θ_{fr}", "θ_{ra}", "θ_{cc}", "θ_{ar}",
                                                                         "θ_{rf}"};

const EchoLine* findEcho(const RunResults& results, std::string_view label) {
    for (const EchoLine& echo : results.echoes) {
        if (echo.label == label) return &echo;
    }
    return nullptr;
}

std::string shownValue(const EchoLine& echo) { return enhancedLiteral(shortNumber(echo.valueText)); }

bool isSwept(const RunResults& results, std::string_view tableLabel) {
    return results.rowLabel == tableLabel || results.columnLabel == tableLabel;
}

// "name = value unit" for an echo line that the file has.
void addEcho(std::vector<std::string>& parts, const RunResults& results, std::string_view label, std::string_view name,
             std::string_view unit) {
    const EchoLine* echo = findEcho(results, label);
    if (!echo) return;
    std::string entry = std::string(name) + " = " + shownValue(*echo);
    if (!unit.empty()) entry += " " + std::string(unit);
    parts.push_back(entry);
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

void addTime(std::vector<std::string>& parts, const RunResults& results) {
    const EchoLine* total = findEcho(results, "Total time:");
    if (!total) return;
    const std::string totalText = "total time " + shownValue(*total) + " s";
    const std::optional<double> end = lastStepTime(results);
    if (isSwept(results, timeLabel)) {
        parts.push_back(end ? totalText + " (last time step at ≈ " + seconds(*end) + " s)" : totalText);
    } else {
        parts.push_back(end ? "tables at t ≈ " + seconds(*end) + " s (last time step; " + totalText + ")"
                            : "tables at the end of the run (" + totalText + ")");
    }
}

} // namespace

std::vector<std::string> fixedParameters(const RunResults& results) {
    std::vector<std::string> parts;
    addEcho(parts, results, "Shear stress:", "τ_w", "dyn/cm^2");
    addEcho(parts, results, "Rolling veloicity ur:", "u_r", "µm/s");
    addEcho(parts, results, "Inlet cell conc. Cb:", "C_b", "× 10^6 cells/ml");
    // A fixed rate constant has one echo line "Theta_fr=", a swept one "Theta_fr0=" and two more.
    for (const RateConstant r : allRateConstants) {
        addEcho(parts, results, std::string(symbolOf(r)) + "=", pictureSymbols[static_cast<std::size_t>(r)],
                namesOf(r).unit);
    }
    if (results.transmigrated) {
        addEcho(parts, results, "Time for transmigration:", "transmigration time", "s");
    } else {
        parts.emplace_back("no transmigration");
    }
    addTime(parts, results);
    if (!isSwept(results, positionLabel)) parts.emplace_back("tables at the chamber centre, x* = 0.5");
    addEcho(parts, results, "Half Flow Chamber Height b:", "chamber half height b", "inch");
    addEcho(parts, results, "Flow Chamber Width w:", "width w", "cm");
    addEcho(parts, results, "Flow Chamber Length L:", "length L", "cm");
    addEcho(parts, results, "Medium Viscosity:", "viscosity μ", "cP");
    addEcho(parts, results, "Cell Density:", "cell density ρ_c", "g/ml");
    addEcho(parts, results, "Medium Density:", "medium density ρ_m", "g/ml");
    addEcho(parts, results, "Cell Radius a:", "cell radius a", "µm");
    addEcho(parts, results, "Cell Microvilli length:", "microvilli l_m", "µm");
    addEcho(parts, results, "Fraction max. occupied area:", "f_{max}", "");
    return parts;
}

std::vector<std::string> wrappedParameterLines(const std::vector<std::string>& entries, std::size_t lineLength) {
    std::vector<std::string> lines;
    std::size_t shown = 0;
    for (const std::string& entry : entries) {
        const std::size_t length = shownLength(entry);
        if (!lines.empty() && shown + 2 + length <= lineLength) {
            lines.back() += ", " + entry;
            shown += 2 + length;
        } else {
            lines.push_back(entry);
            shown = length;
        }
    }
    return lines;
}

std::vector<std::string> sharedParameterLines(const std::vector<RunResults>& runs, std::size_t lineLength) {
    std::vector<std::vector<std::string>> entries;
    for (const RunResults& run : runs) entries.push_back(fixedParameters(run));
    if (entries.empty()) return {};
    auto inEveryRun = [&](const std::string& entry) {
        return std::all_of(entries.begin(), entries.end(),
                           [&](const auto& own) { return std::find(own.begin(), own.end(), entry) != own.end(); });
    };
    std::vector<std::string> shared;
    for (const std::string& entry : entries.front()) {
        if (inEveryRun(entry)) shared.push_back(entry);
    }
    std::vector<std::string> lines = wrappedParameterLines(shared, lineLength);
    for (std::size_t k = 0; k < runs.size(); ++k) {
        std::vector<std::string> own{"Run " + enhancedLiteral(runs[k].runDigits) + ":"};
        for (const std::string& entry : entries[k]) {
            if (!inEveryRun(entry)) own.push_back(entry);
        }
        if (own.size() == 1) continue;
        std::vector<std::string> wrapped = wrappedParameterLines(own, lineLength);
        // "Run 02:" leads its entries rather than taking a place of its own in the list.
        if (wrapped.front().starts_with(own.front() + ", ")) wrapped.front().erase(own.front().size(), 1);
        lines.insert(lines.end(), wrapped.begin(), wrapped.end());
    }
    return lines;
}

} // namespace flowchamber::plot
