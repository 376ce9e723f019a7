#pragma once

#include <memory>

#include <sundials/sundials_context.h>

#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/kinetics/ida_integrator.hpp>

namespace flowchamber::bench {

// IDA used the straightforward way, kept here as the yardstick for the program's own adapter:
// every time step of every system is a fresh problem (integrator memory, vectors, matrix and
// linear solver made and freed again) with IDA's own first step, brought to a consistent start by
// IDACalcIC, with relative and absolute tolerance 1e-6. The two options each
// switch on one of the program's levers, so that their worth can be measured one at a time.
struct StraightforwardOptions {
    bool reuseMemory = false;       // one integrator memory per system, reinitialised per step
    bool exactBandJacobian = false; // the exact band iteration matrix instead of a dense one by differences
    double tolerance = 1e-6;
};

class StraightforwardIda final : public DaeIntegrator {
public:
    explicit StraightforwardIda(const StraightforwardOptions& options = StraightforwardOptions{});
    ~StraightforwardIda() override;
    StraightforwardIda(const StraightforwardIda&) = delete;
    StraightforwardIda& operator=(const StraightforwardIda&) = delete;

    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override;

    IntegratorWork work() const { return work_; }

    struct Problem; // the SUNDIALS objects of one problem

private:
    StraightforwardOptions options_;
    SUNContext sundials_ = nullptr; // one for the run; everything else is made per problem
    std::unique_ptr<Problem> kept_[3]; // with reuseMemory: one per system for the whole run
    IntegratorWork work_;
};

} // namespace flowchamber::bench
