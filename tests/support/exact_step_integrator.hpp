#pragma once

#include <flowchamber/kinetics/dae_integrator.hpp>

namespace flowchamber::testing {

// The reference for the DAE integrator. Within one time step every system is linear with
// constant coefficients (the coupling arrays are frozen, the inlet row is fixed), so rows 2 ... n,
// y' = M y + c, are solved exactly with the matrix exponential of the augmented matrix
// [[M, c], [0, 0]]. M and c are read off the residual function itself.
class ExactStepIntegrator final : public DaeIntegrator {
public:
    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override;

    long problems = 0;
};

} // namespace flowchamber::testing
