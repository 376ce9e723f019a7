#pragma once

#include <flowchamber/kinetics/dae_integrator.hpp>

namespace flowchamber::testing {

// The reference for the DAE integrator. Within one time step every system is linear with
// constant coefficients (the coupling arrays are frozen, the inlet row is fixed), so rows 2 ... n,
// y' = M y + c, are solved exactly with the matrix exponential of the augmented matrix
// [[M, c], [0, 0]]. M and c are read off the residual function itself, on n grid points
// (n >= 3; values beyond n are left as they are; 0: as many as the states handed to each step hold).
// It knows nothing of the band, the stencil or the uniform grid: the whole dense M is probed, column
// by column, and exponentiated as it is.
class ExactStepIntegrator final : public DaeIntegrator {
public:
    explicit ExactStepIntegrator(int n = 0) : n_(n) {}

    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override;

    long problems = 0;

private:
    int n_;
};

} // namespace flowchamber::testing
