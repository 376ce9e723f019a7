#pragma once

#include <ostream>

#include "dialogue/simulation_parameters.hpp"
#include "dialogue/sweep_plan.hpp"
#include "kinetics/result_tables.hpp"

namespace flowchamber {

// The computation phase: integrates the adhesion model at every sweep point and fills the
// tables; writes progress lines and "DONE" to the console only.
void runSweep(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables,
              std::ostream& screen);

} // namespace flowchamber
