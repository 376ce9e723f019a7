#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <flowchamber/kinetics/dae_integrator.hpp>

namespace flowchamber::testing {

// One call of the driver, kept with everything needed to make it again.
struct RecordedCall {
    DaeSystem system;
    double tau, tout;
    GridArray y, yp;
    CouplingArrays coupling;
    std::int32_t step;
};

// Passes every call of a sweep on to `stepper` and keeps the calls of the chosen time steps, so that
// a test can make those single steps again with another engine.
class CallRecorder final : public DaeIntegrator {
public:
    explicit CallRecorder(DaeIntegrator& stepper) : stepper_(stepper) {}
    std::vector<std::int32_t> keptSteps;
    std::vector<RecordedCall> calls;

    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override {
        if (system == DaeSystem::nearWall) ++step_;
        if (std::find(keptSteps.begin(), keptSteps.end(), step_) != keptSteps.end())
            calls.push_back(RecordedCall{system, tau, tout, y, yp, context.coupling, step_});
        return stepper_.integrateStep(system, context, tau, tout, y, yp);
    }

private:
    DaeIntegrator& stepper_;
    std::int32_t step_ = 0;
};

} // namespace flowchamber::testing
