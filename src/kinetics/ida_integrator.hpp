#pragma once

#include <memory>

#include "kinetics/dae_integrator.hpp"

namespace flowchamber {

struct IdaSystemSolver; // the SUNDIALS objects of one system

// Error control and work limits of the IDA integration of one time step.
struct IdaSettings {
    double relativeTolerance = 1e-10;
    double absoluteTolerance = 1e-13;
    long maxInternalSteps = 5000;    // per solver call; a call that runs out is carried on
    int maxCallsPerStep = 1000;      // solver calls one time step may take before it fails
};

// Work done so far, summed over all problems.
struct IntegratorWork {
    long problems = 0;             // time steps of one system, each a fresh problem
    long internalSteps = 0;
    long residualEvaluations = 0;  // including those that form the iteration matrix
    long continuedCalls = 0;       // solver calls that ran out of internal steps before tout
};

// SUNDIALS IDA behind the step-integrator interface. One integrator memory, context, vectors,
// dense matrix and linear solver per system for the whole run; each time step reinitialises it,
// which starts the problem afresh at first order.
class IdaIntegrator final : public DaeIntegrator {
public:
    explicit IdaIntegrator(const IdaSettings& settings = IdaSettings{});
    ~IdaIntegrator() override;
    IdaIntegrator(const IdaIntegrator&) = delete;
    IdaIntegrator& operator=(const IdaIntegrator&) = delete;

    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override;

    IntegratorWork work() const;

private:
    int solveTo(IdaSystemSolver& solver, double tout, double& reached);

    IdaSettings settings_;
    std::unique_ptr<IdaSystemSolver> solvers_[3];
    IntegratorWork work_;
};

} // namespace flowchamber
