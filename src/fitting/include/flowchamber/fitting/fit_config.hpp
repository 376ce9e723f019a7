#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/measurements.hpp>
#include <flowchamber/runconfig/run_config.hpp>

namespace flowchamber::fit {

// What a run config's reader must allow for a fit: no [sweep] (one run; several shear stresses go
// into the measurements), and the [fit] table passed back for the rules below.
ConfigRules fitConfigRules();

// The fit a run config asks for. [rates] gives the start of the first local fit and the values of
// the constants that are not free; [run] coupling_steps a fixed number of exchanges per time step,
// or "auto" (chosen once at the start); [run] engine = "ida" asks for the IDA check. [fit]:
//   free = ["theta_fr_per_m", ...]              the constants to fit (any of the five)
//   bounds = { theta_fr_per_m = [0.1, 1000] }   optional; default (0, inf)
//   likelihood = "auto" | "gaussian" | "poisson" | "negative_binomial"   optional; auto
//   per_condition = ["theta_fr_per_m", ...]     optional; free constants fitted per flow condition
//   loss = "none" | "huber" | "soft_l1" | "cauchy", loss_scale = 1.0   optional robust loss
//   starts = 20, seed = 1, max_iterations = 100   optional
// Throws ConfigError naming the file, the key and what to do.
FitSettings fitSettingsOf(const RunConfig& config);

// What a front end may change of the config's fit: flowchamber-fit's --starts, --threads and
// --engine ida, the Python module's starts, threads and ida_check.
struct FitOverrides {
    std::optional<int> starts;
    std::optional<unsigned> threads;
    bool idaCheck = false;
};

// Everything a fit needs: the settings of the config with the overrides, and the measurements
// read under the run's rules (times within the run, transmigrated cells only with transmigration).
struct FitRequest {
    FitSettings settings;
    MeasurementSet data;
    std::string dataFile; // the config's DATA.TXT, which no output may replace
};

// The one way a fit request is made, from the files (flowchamber-fit) or from their texts (the
// Python module); `fileName` and `measurementsName` name them in messages, and a data_file is looked
// for next to `fileName`. Throws ConfigError and MeasurementError, one line naming file, line and key.
FitRequest fitRequestFromFiles(const std::string& configPath, const std::string& measurementsPath,
                               const FitOverrides& overrides);
FitRequest fitRequestFromText(std::string_view tomlText, std::string_view fileName, const std::string& measurementsText,
                              const std::string& measurementsName, const FitOverrides& overrides);

// The one line a front end says of a fit whose status is not ok: the status, why, and what to do;
// none for a sound fit.
std::optional<std::string> unsoundFitLine(const FitResult& result);

} // namespace flowchamber::fit
