#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "dialogue/simulation_parameters.hpp"
#include "dialogue/sweep_plan.hpp"
#include "kinetics/grid.hpp"
#include "kinetics/rate_equations.hpp"
#include "kinetics/result_tables.hpp"

namespace flowchamber {

// The three populations that are integrated, each a DAE system of its own on the 11 grid points.
enum class DaeSystem { nearWall, contact, rolling };

inline std::string_view daeSystemName(DaeSystem system) {
    switch (system) {
    case DaeSystem::nearWall: return "near-wall";
    case DaeSystem::contact: return "contact";
    case DaeSystem::rolling: break;
    }
    return "rolling";
}

inline ResidualFunction residualOf(DaeSystem system) {
    switch (system) {
    case DaeSystem::nearWall: return nearWallResidual;
    case DaeSystem::contact: return contactResidual;
    case DaeSystem::rolling: break;
    }
    return rollingResidual;
}

// How one integration ended. A failed one carries the integrator's own words.
struct StepOutcome {
    bool succeeded = true;
    std::string failure;
};

// A step integrator for the systems above. Every call is a whole problem of its own: it starts
// afresh at tau from y and yp (which need not satisfy the equations: row 1, the inlet value, is
// algebraic and is brought to its value at the start) and integrates to tout with the coupling
// arrays of the context held fixed. On success tau == tout and y, yp hold the solution and its
// derivative there; nothing is kept for the next call.
class DaeIntegrator {
public:
    virtual ~DaeIntegrator() = default;
    virtual StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau,
                                      double tout, GridArray& y, GridArray& yp) = 0;
};

// The computation phase with a given integrator, on one thread; runSweep(params, plan, tables,
// screen) uses SUNDIALS IDA on every core. A failed integration stops the run with a FatalStop that
// names the sweep point, the time step and the system.
void runSweep(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables,
              std::ostream& screen, DaeIntegrator& integrator);

// The computation phase on one thread per integrator. Sweep points are independent, so each thread
// computes whole sweep points with its own integrator; their records and progress lines still go
// into the tables and onto the console in loop order, and a failure stops the run at the same
// sweep point with the same message, so what the user sees is what one thread would show.
void runSweep(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables,
              std::ostream& screen, std::span<DaeIntegrator* const> integrators);

// The same with SUNDIALS IDA on the given number of threads.
void runSweep(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables,
              std::ostream& screen, unsigned threadCount);

} // namespace flowchamber
