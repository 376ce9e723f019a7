#pragma once

#include <atomic>
#include <ostream>
#include <span>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/model/sweep_plan.hpp>
#include <flowchamber/report/result_tables.hpp>

namespace flowchamber {

// The computation phase of a run: integrates the adhesion model at every sweep point, fills the
// tables and writes the progress lines and "DONE" to the console. A failed integration stops the
// run with a FatalStop that names the sweep point, the time step and the system.

// With the given integrators, one thread each.
void computeTables(const Conditions& params, const SweepPlan& plan, ResultTables& tables,
                   std::ostream& screen, std::span<DaeIntegrator* const> integrators,
                   const std::atomic<bool>* cancel = nullptr);
void computeTables(const Conditions& params, const SweepPlan& plan, ResultTables& tables,
                   std::ostream& screen, DaeIntegrator& integrator);
// With SUNDIALS IDA on the given number of threads; 0: one per core.
void computeTables(const Conditions& params, const SweepPlan& plan, ResultTables& tables,
                   std::ostream& screen, unsigned threads = 0, const std::atomic<bool>* cancel = nullptr);

} // namespace flowchamber
