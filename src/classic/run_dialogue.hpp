#pragma once

#include "simulation_parameters.hpp"
#include <flowchamber/model/sweep_plan.hpp>
#include <flowchamber/textio/console.hpp>

namespace flowchamber {

// Banner, DATA.TXT, run number, creation of the results file, header and default block.
void setUpRun(SimulationParameters& params, RunIo& io);

// Shear stress, rolling velocity, inlet concentration, and the flow quantities derived from them.
void readFlowInputs(SimulationParameters& params, RunIo& io);

// The two swept variables and their ranges, the fixed rate constants, the total time and
// transmigration.
void selectSweepVariables(SimulationParameters& params, SweepPlan& plan, RunIo& io);

// Stops the run before any computation when the time steps cannot be made: more of them than
// the step counter holds, or, with t swept, fewer than ten recorded times need.
void checkPlanIsRunnable(const SimulationParameters& params, const SweepPlan& plan);

// Stops the run before any computation when the inlet heights of landing cells cannot be
// searched in reasonable time (see settlingSearchSteps).
void checkSettlingSearchEnds(const SimulationParameters& params);

} // namespace flowchamber
