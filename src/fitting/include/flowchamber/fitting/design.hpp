#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <flowchamber/fitting/design_progress.hpp>
#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/information.hpp>
#include <flowchamber/fitting/measurements.hpp>
#include <flowchamber/runconfig/run_config.hpp>

namespace flowchamber::fit {

// Which experiment pins the constants down, before the lab runs it: the candidate measurements of a
// [design] table scored by their expected information at the assumed constants, and the best
// choice within the budget.

// What the budget counts.
enum class BudgetKind {
    fields,     // field-time counts: a field of view filmed at one time and position of one flow
                // condition, each of the design's states counted on it
    conditions, // flow conditions (chambers), each filmed at every candidate time and position
};
enum class Robustness { none, profile, box };

struct DesignSettings {
    // The fit the measurements will be given to; its [rates] are the assumed truth.
    FitSettings fit;
    // The candidates. Each flow condition sets the variables the candidates vary (the shear stress);
    // the others are the run's.
    std::vector<FlowSettings> flows;
    // When the candidates are given as the pump's flow rates (ml/min), the rate of each flow, whose
    // shear stress in the chamber is that of flows; empty for shear stresses.
    std::vector<double> flowRates;
    std::vector<double> times;     // s
    std::vector<double> positions; // x* on the grid
    std::vector<MeasuredState> states; // bound: rolling and adherent counted together
    double areaMm2 = 2.0;          // of a field of view
    BudgetKind budget = BudgetKind::fields;
    std::optional<int> budgetSize; // none: only with a target (then up to 10000 fields or 100 conditions)
    CriterionKind criterion = CriterionKind::D;
    std::vector<std::pair<RateConstant, double>> targets; // relative standard errors
    Robustness robust = Robustness::none;
    OverScenarios over = OverScenarios::worst;
    std::vector<std::pair<RateConstant, Bounds>> box;
    std::optional<double> dispersion; // of the negative binomial
    std::optional<double> sd;         // cells/cm^2, of the Gaussian
    int starts = 4;                   // of the exchange algorithm
    std::uint64_t seed = 1;
};

// What a run config must allow for a design: the fit's rules and the [design] table.
ConfigRules designConfigRules();

// The design a run config asks for: the fit of [fit] and [rates], and [design]:
//   shear_stress_dyn_per_cm2 = [0.5, 1, 2, 4, 8]   candidate flow conditions, or
//   flow_rate_ml_per_min = [0.1, 0.2, 0.4]          the pump's rates that make them
//   times_s = [60, 120, ...]     candidate times (s, within the run)
//   positions = [0.5]            candidate x* on the grid (default [0.5])
//   states = ["rolling", "adherent"]   counted on each field (default rolling and adherent; "bound"
//                                      counts the two together)
//   area_mm2 = 2                 of a field of view (default 2)
//   fields = 30 | conditions = 2 the budget
//   criterion = "D" | "A", or target = { theta_ra_per_m = 0.2 }
//   robust = "none" | "profile" | "box", box = { theta_ra_per_m = [50, 200] },
//   robust_over = "worst" | "mean"
//   dispersion = 0.1 (negative binomial), sd_cells_per_cm2 = 5 (gaussian), starts = 4, seed = 1
// Throws ConfigError naming the file and the key.
DesignSettings designSettingsOf(const RunConfig& config);

// What a fit's JSON (flowchamber-fit's P.fit.json) gives a design.
struct FitEstimates {
    struct Estimate {
        RateConstant constant = RateConstant::fr;
        std::optional<FlowSettings> condition; // per condition; none when shared
        double value = 0.0;
        std::optional<double> lower, upper;    // the 95 % profile interval's ends
        bool identifiable = true;              // as the fit judged it
    };
    std::vector<Estimate> estimates; // the free constants
    std::vector<std::pair<RateConstant, double>> fixed;
    std::optional<double> dispersion;
};
// Throws ConfigError naming the file for a file that is not a fit's JSON.
FitEstimates readFitEstimates(std::string_view jsonText, const std::string& fileName);

struct DesignRequest {
    DesignSettings settings;
    std::optional<FitEstimates> fromFit;
    std::optional<MeasurementSet> measured; // what has been measured already
    std::string dataFile;
};

// The one way a design request is made, from the files (flowchamber-design) or their texts (Python).
// Throws ConfigError and MeasurementError, one line naming file, line and key.
DesignRequest designRequestFromFiles(const std::string& configPath, const std::optional<std::string>& fitJsonPath,
                                     const std::optional<std::string>& measurementsPath);
DesignRequest designRequestFromText(std::string_view tomlText, std::string_view fileName,
                                    const std::optional<std::string>& fitJsonText,
                                    const std::optional<std::string>& measurementsText);

// One candidate: a field (flow, time, position) or a whole flow condition.
struct DesignCandidate {
    FlowSettings flow;
    std::optional<double> flowRate; // ml/min, when the candidates are flow rates
    std::optional<double> time;     // none for a flow condition
    std::optional<double> position; // likewise
};

struct DesignResult {
    // The parameters the proposed design fits: each free constant, or with constants per condition
    // one for each flow condition that is measured (already or by the design).
    std::vector<std::string> names; // as the fit names them
    std::vector<InformationParameter> parameters;
    std::vector<FlowSettings> conditions; // every flow condition the parameters and rows refer to
    std::vector<double> values;     // the assumed value of each parameter
    std::vector<RateValues> rates;  // the assumed constants of each flow condition
    Likelihood likelihood = Likelihood::poisson;
    Scatter scatter;
    std::optional<Precision> current; // of what has been measured, when given
    // Per parameter, whether what has been measured fits it at all (a constant of a flow condition
    // only the design measures is new with it).
    std::vector<bool> currentlyFitted;
    Precision proposed;               // of that and the added measurements
    std::vector<DesignCandidate> candidates;
    std::vector<int> counts;          // how often each candidate is taken
    int added = 0;                    // fields or conditions added
    double currentLoss = 0.0, proposedLoss = 0.0; // the criterion's, over the scenarios
    int scenarios = 1;
    bool targetMet = true;
    std::vector<std::string> notes;   // what the user should hear of
    DesignSettings settings;
    std::size_t measuredRows = 0;
};

// The expected information of the candidates at the assumed constants (the config's [rates], or the
// fit's estimates) and the best design within the budget, told to the observer as it goes when one
// is given. Throws FitError when it cannot be made.
DesignResult designExperiment(const DesignRequest& request, DesignObserver* observer = nullptr);

// The measurements the design adds, one row per state of each field (replicates 1, 2, ...), in the
// order of the candidates: what to film, when, where. Without counts.
MeasurementSet plannedMeasurements(const DesignResult& result);

// Measurements as the model makes them at the assumed constants on the planned measurements: each
// count drawn as a Poisson count (negative binomial with the design's dispersion), or each density
// with Gaussian noise of the stated sd, with a fixed seed. For checking a design's predictions
// against the spread of fits. Throws FitError when a run fails.
MeasurementSet simulatedMeasurements(const DesignResult& result, std::uint64_t seed);

// The table the tool prints, the CSV of the planned measurements (the fit's measurements format with
// the count column left empty) and the JSON of every figure.
std::string designTable(const DesignResult& result);
std::string designCsv(const DesignResult& result);
std::string designJson(const DesignResult& result);

} // namespace flowchamber::fit
