#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include <flowchamber/model/names.hpp>

namespace flowchamber {

// The inputs of a run that a config may give in [flow] and [rates] and that [sweep] may vary, in
// the order of the columns of a sweep's CSV: the five rate constants in their own order, the
// transmigration time, then the three flow variables in theirs. A rate constant and a flow
// variable are each one of these, under the same key.
enum class RunParameter {
    Theta_fr,
    Theta_ra,
    Theta_cc,
    Theta_ar,
    Theta_rf,
    transmigrationTime,
    shearStress,
    rollingVelocity,
    inletConcentration,
};
inline constexpr int runParameterCount = 9;

constexpr RunParameter runParameterOf(RateConstant r) { return static_cast<RunParameter>(static_cast<int>(r)); }
constexpr RunParameter runParameterOf(FlowVariable v) {
    return static_cast<RunParameter>(static_cast<int>(RunParameter::shearStress) + static_cast<int>(v));
}
// The rate constant or the flow variable a parameter is, if it is one.
constexpr std::optional<RateConstant> rateConstantOf(RunParameter p) {
    if (p > RunParameter::Theta_rf) return std::nullopt;
    return static_cast<RateConstant>(static_cast<int>(p));
}
constexpr std::optional<FlowVariable> flowVariableOf(RunParameter p) {
    if (p < RunParameter::shearStress) return std::nullopt;
    return static_cast<FlowVariable>(static_cast<int>(p) - static_cast<int>(RunParameter::shearStress));
}

struct RunParameterName {
    std::string_view key;   // in the config and the CSV: "theta_fr_per_m"
    std::string_view table; // the config's table it is given in: "rates" or "flow"
    std::string_view unit;  // of the config's value: "1/m", "s", "dyn/cm²"; empty for Theta_cc
};

namespace detail {
constexpr std::array<RunParameterName, runParameterCount> runParameterNamesOf() {
    std::array<RunParameterName, runParameterCount> names{};
    for (const RateConstant r : allRateConstants)
        names[static_cast<std::size_t>(runParameterOf(r))] = {keyOf(r), "rates", namesOf(r).unit};
    names[static_cast<std::size_t>(RunParameter::transmigrationTime)] = {"transmigration_time_s", "rates", "s"};
    for (const FlowVariable v : allFlowVariables)
        names[static_cast<std::size_t>(runParameterOf(v))] = {keyOf(v), "flow", namesOf(v).unit};
    return names;
}
} // namespace detail

// One row per parameter, taken from the rate constants' and the flow's own tables.
inline constexpr std::array<RunParameterName, runParameterCount> runParameterNames = detail::runParameterNamesOf();

constexpr const RunParameterName& namesOf(RunParameter p) { return runParameterNames[static_cast<std::size_t>(p)]; }
// The key that names a parameter in the config and in the CSV ("theta_fr_per_m", ...), and the
// table it belongs to ("rates" or "flow").
constexpr std::string_view keyOf(RunParameter p) { return namesOf(p).key; }
constexpr std::string_view tableOf(RunParameter p) { return namesOf(p).table; }
constexpr std::optional<RunParameter> runParameterNamed(std::string_view key) {
    for (std::size_t k = 0; k < runParameterNames.size(); ++k)
        if (runParameterNames[k].key == key) return static_cast<RunParameter>(k);
    return std::nullopt;
}

} // namespace flowchamber
