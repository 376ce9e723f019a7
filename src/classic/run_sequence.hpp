#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "simulation_parameters.hpp"
#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/model/sweep_plan.hpp>
#include <flowchamber/textio/console.hpp>

namespace flowchamber {

// Called once the plan is known and checked, before the computation: returns the integrators to
// compute with, one thread each, or none for SUNDIALS IDA on every core.
using ComputationSetUp =
    std::function<std::span<DaeIntegrator* const>(const SimulationParameters& params, const SweepPlan& plan)>;

// Receives the warning lines of a run (tables that cannot be trusted); the program writes them
// to stderr, never to the console or the results file.
using WarningSink = std::function<void(const std::vector<std::string>& lines)>;

// One run of the dialogue program from the banner to "*End": set-up, flow inputs, the choice of the
// swept variables, the checks of the plan, the computation and the results tables. Stops with a
// FatalStop; params keeps what the dialogue gathered so far.
void performRun(RunIo& io, SimulationParameters& params, const ComputationSetUp& setUp = {},
                const WarningSink& warn = {});

} // namespace flowchamber
