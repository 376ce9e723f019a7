#pragma once

#include <memory>

#include <flowchamber/kinetics/dae_integrator.hpp>

namespace flowchamber {

struct IdaSystemSolver; // the SUNDIALS objects of one system

// Error control and work limits of the IDA integration of one time step.
struct IdaSettings {
    // Tight enough that a time step keeps to 1e-7 of the exact solution even where a steep front
    // enters an empty chamber. The free bands settle within a time step, so what one step leaves
    // wrong is gone a few steps later; rolling cells are carried slowly and gather over the whole
    // run, so their errors add up from step to step and get a tighter tolerance.
    double relativeTolerance = 2e-8;        // near-wall and contact systems
    double rollingRelativeTolerance = 5e-9; // rolling system
    double absoluteTolerance = 1e-12;
    // Every problem restarts at first order, so its first internal step decides how many doublings
    // it takes to reach the end of the time step. It is chosen so that the error of that first-order
    // step, h^2/2 |y''|, is this share of the tolerances (at most the whole time step). 0 leaves the
    // choice to IDA, which starts far smaller.
    double firstStepErrorShare = 0.01;
    long maxInternalSteps = 5000;    // per solver call; a call that runs out is carried on
    // Internal steps one time step may take before it fails. A sound time step takes about a
    // hundred; a hundred thousand take well under a second.
    long maxStepsPerTimeStep = 100000;
};

// Work done so far, summed over all problems.
struct IntegratorWork {
    long problems = 0;             // time steps of one system, each a fresh problem
    long internalSteps = 0;
    long residualEvaluations = 0;  // including those that make the start consistent
    long continuedCalls = 0;       // solver calls that ran out of internal steps before tout
    long errorTestFailures = 0;    // internal steps taken again, smaller
    long matrixSetups = 0;         // iteration matrices formed and factored
    long newtonIterations = 0;

    IntegratorWork& operator+=(const IntegratorWork& other);
};

// SUNDIALS IDA behind the step-integrator interface. One integrator memory, context, vectors,
// band matrix and linear solver per system for the whole run; each time step reinitialises it,
// which starts the problem afresh at first order. The iteration matrix is exact: the equations
// are linear, so it is formed from their coefficients instead of by differencing the residuals.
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
