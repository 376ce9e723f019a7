#pragma once

#include <flowchamber/fit/fit.hpp>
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
//   loss = "none" | "huber" | "soft_l1" | "cauchy", loss_scale = 1.0   optional robust loss
//   starts = 20, seed = 1                         optional
// Throws ConfigError naming the file, the key and what to do.
FitSettings fitSettingsOf(const RunConfig& config);

} // namespace flowchamber::fit
