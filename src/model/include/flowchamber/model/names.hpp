#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber {

// The names under which every front end shows the model's quantities, one table per kind, each row
// in the order of its enum: the dialogue's tables and messages, the run configs' keys, the CSV
// columns and the Python module all read them from here.

// The cell populations the model follows on the floor (and that a measurement counts).
enum class CellState { rolling = 0, adherent = 1, transmigrated = 2 };
inline constexpr int cellStateCount = 3;
inline constexpr std::array<CellState, cellStateCount> allCellStates = {CellState::rolling, CellState::adherent,
                                                                        CellState::transmigrated};

struct RateConstantName {
    std::string_view symbol; // as the dialogue and its results file write it: "Theta_fr"
    std::string_view key;    // in a run config's [rates] and a sweep's CSV: "theta_fr_per_m"
    std::string_view unit;   // "1/m", "1/s", or empty for the dimensionless Theta_cc
    std::string_view dialogueUnit; // as the dialogue's lines write it: "/m", "/s", or empty
};
inline constexpr std::array<RateConstantName, rateConstantCount> rateConstantNames = {{
    {"Theta_fr", "theta_fr_per_m", "1/m", "/m"},
    {"Theta_ra", "theta_ra_per_m", "1/m", "/m"},
    {"Theta_cc", "theta_cc", "", ""},
    {"Theta_ar", "theta_ar_per_s", "1/s", "/s"},
    {"Theta_rf", "theta_rf_per_m", "1/m", "/m"},
}};

struct CellStateName {
    std::string_view name;   // "rolling", as a measurements file and the Python module name it
    std::string_view column; // the density column of a CSV: "rolling_cells_per_cm2"
};
inline constexpr std::array<CellStateName, cellStateCount> cellStateNames = {{
    {"rolling", "rolling_cells_per_cm2"},
    {"adherent", "adherent_cells_per_cm2"},
    {"transmigrated", "transmigrated_cells_per_cm2"},
}};

// The flow variables, in the order of DATA.TXT and of the dialogue's questions: what a run sets
// besides the chamber and the rate constants, and what a measurement may set for itself.
enum class FlowVariable { shearStress = 0, rollingVelocity = 1, inletConcentration = 2 };
inline constexpr int flowVariableCount = 3;
inline constexpr std::array<FlowVariable, flowVariableCount> allFlowVariables = {
    FlowVariable::shearStress, FlowVariable::rollingVelocity, FlowVariable::inletConcentration};

// The chamber's and the flow's inputs as the run configs key them, in the order of DATA.TXT and of
// the dialogue's questions (the flow's in the order of FlowVariable), with the unit each key
// carries (as a page or a plot writes it).
struct InputName {
    std::string_view key;  // "half_height_inch"
    std::string_view unit; // "inch"; empty for a pure number
};
inline constexpr std::array<InputName, 9> chamberInputNames = {{
    {"half_height_inch", "inch"},
    {"width_cm", "cm"},
    {"length_cm", "cm"},
    {"viscosity_cp", "cP"},
    {"cell_density_g_per_ml", "g/ml"},
    {"medium_density_g_per_ml", "g/ml"},
    {"cell_radius_um", "µm"},
    {"microvilli_length_um", "µm"},
    {"max_occupied_fraction", ""},
}};
inline constexpr std::array<InputName, flowVariableCount> flowInputNames = {{
    {"shear_stress_dyn_per_cm2", "dyn/cm²"},
    {"rolling_velocity_um_per_s", "µm/s"},
    {"inlet_concentration_million_per_ml", "10⁶ cells/ml"},
}};

constexpr const RateConstantName& namesOf(RateConstant r) { return rateConstantNames[static_cast<std::size_t>(r)]; }
constexpr const CellStateName& namesOf(CellState s) { return cellStateNames[static_cast<std::size_t>(s)]; }
constexpr const InputName& namesOf(FlowVariable v) { return flowInputNames[static_cast<std::size_t>(v)]; }

constexpr std::string_view symbolOf(RateConstant r) { return namesOf(r).symbol; }
constexpr std::string_view keyOf(RateConstant r) { return namesOf(r).key; }
constexpr std::string_view nameOf(CellState s) { return namesOf(s).name; }
constexpr std::string_view keyOf(FlowVariable v) { return namesOf(v).key; }

// The rate constant a config key names, the state a name names (exactly, as the tables spell them).
std::optional<RateConstant> rateConstantOfKey(std::string_view key);
std::optional<CellState> cellStateNamed(std::string_view name);

// What a measurement counts, as a measurements file, a design and the fit's outputs name it: one of
// the model's states (the first three, in the model's own order, under their names), or bound:
// rolling and adherent cells counted together.
enum class MeasuredState { rolling = 0, adherent = 1, transmigrated = 2, bound = 3 };
inline constexpr std::string_view boundStateName = "bound";
constexpr MeasuredState measuredStateOf(CellState s) { return static_cast<MeasuredState>(static_cast<int>(s)); }
constexpr std::optional<CellState> cellStateOf(MeasuredState s) {
    if (s == MeasuredState::bound) return std::nullopt;
    return static_cast<CellState>(static_cast<int>(s));
}
// "rolling", "adherent", "transmigrated" or "bound".
constexpr std::string_view nameOf(MeasuredState s) {
    const std::optional<CellState> cell = cellStateOf(s);
    return cell ? nameOf(*cell) : boundStateName;
}
std::optional<MeasuredState> measuredStateNamed(std::string_view name);

} // namespace flowchamber
