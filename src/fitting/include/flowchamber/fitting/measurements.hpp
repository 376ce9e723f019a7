#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/names.hpp>

namespace flowchamber::fit {

// The cell populations a chamber measurement counts: the model's states (rolling, adherent,
// transmigrated), under the names of the model's name table.
using flowchamber::CellState;
using flowchamber::cellStateCount;
using flowchamber::nameOf;

// The flow variables a measurement may set for itself, so that runs at several shear stresses (or
// rolling velocities, or inlet concentrations) are fitted with one set of rate constants. Each is
// in the unit its column names; a missing one keeps the run's value.
using flowchamber::FlowVariable;
using flowchamber::flowVariableCount;
// The column of each flow variable: the key of the run's [flow] table.
constexpr std::string_view columnOf(FlowVariable variable) { return keyOf(variable); }

using FlowSettings = std::array<std::optional<double>, flowVariableCount>;

// How the residuals are weighted, decided by the columns of the file.
enum class Weighting {
    givenSd,       // sd_cells_per_cm2: each residual divided by its own standard deviation
    countingError, // count and area_mm2 without sd: Poisson counting error, sqrt(count) / area
    equal,         // densities without sd: one weight for all, the scatter estimated from the residuals
};
std::string_view describe(Weighting weighting);

// One measured value.
struct Measurement {
    double time = 0.0;        // s of flow
    double position = 0.0;    // x* along the chamber, on one of the model's grid points 0, 0.1, ..., 1
    int gridPoint = 1;        // 1 (inlet) ... 11 (outlet)
    CellState state = CellState::rolling;
    // Rolling and adherent cells counted together ("bound" or "interacting" cells, as labs often
    // report them, or as a count that does not tell the two apart): the model's value is the sum of
    // its rolling and adherent densities, and `state` is rolling.
    bool bound = false;
    double density = 0.0;     // cells/cm^2
    double sd = 1.0;          // cells/cm^2; 1 for every row under equal weights
    // Counted cells and the field they were counted in (cm^2): a count likelihood compares the count
    // with the model's density times the field. None when the file gives densities.
    std::optional<double> count;
    double area = 0.0;
    std::string replicate;    // as written, empty without the column
    std::vector<std::string> extra; // the fields of the columns the fit does not use, as written
    std::size_t condition = 0; // index into MeasurementSet::conditions
    std::size_t line = 0;      // in the file, for messages
};

// What a row measures, as the file and the outputs name it: one of the model's states, or bound
// (rolling + adherent), under the names of the model's name table.
using flowchamber::boundStateName;
using flowchamber::MeasuredState;
using flowchamber::measuredStateOf;
MeasuredState measuredStateOf(const Measurement& m);
// "rolling", "adherent", "transmigrated" or "bound".
inline std::string_view measuredStateName(const Measurement& m) { return nameOf(measuredStateOf(m)); }

struct MeasurementSet {
    std::string source; // the file name the messages use
    std::vector<Measurement> rows;
    // The distinct flow settings in order of first appearance; one entry of all-missing values
    // when the file has no flow columns.
    std::vector<FlowSettings> conditions;
    Weighting weighting = Weighting::equal;
    // Columns the fit does not use, kept to be passed on to the output (in the order of the file).
    std::vector<std::string> extraColumns;
    // What the reader did that the user should hear of (a file separated by ';'), one line each.
    std::vector<std::string> notes;
    bool hasCounts() const { return !rows.empty() && rows.front().count.has_value(); }
    std::vector<CellState> statesMeasured() const; // in the order rolling, adherent, transmigrated
    // The same with bound cells, last.
    std::vector<MeasuredState> measuredStates() const;
};

// What the run allows a measurement to be.
struct MeasurementRules {
    std::optional<double> totalTime; // s; times beyond it are refused
    bool transmigration = true;      // without it, transmigrated cells cannot be fitted
    // The run's chamber (SI, as the model holds it), which turns a flow_rate_ml_per_min column into
    // the shear stress it makes there; without it such a column is refused.
    std::optional<Chamber> chamber = std::nullopt;
};

// Reads the long format: a header line naming the columns, then one measured value a line.
// Columns (in any order): time_s, x_star, state, and density_cells_per_cm2 or count with area_mm2;
// optional sd_cells_per_cm2, replicate and flow columns; any other column is kept as it is and passed
// on. A flow_rate_ml_per_min column stands in place of shear_stress_dyn_per_cm2: each row's shear
// stress is the one its flow rate makes in the rules' chamber, and the flow rate is passed on beside
// it. Counts must be whole numbers, and x* = 0 (the inlet, where the model holds no cells) is
// refused. Blank lines, lines of separators only and lines starting with '#' are skipped; a file
// separated by ';' is read as such, with a note. Throws MeasurementError naming `source`, the line and
// the column of the first fault.
MeasurementSet readMeasurements(std::istream& in, const std::string& source, const MeasurementRules& rules);
MeasurementSet readMeasurementsFile(const std::string& path, const MeasurementRules& rules);

} // namespace flowchamber::fit
