// Every SUNDIALS object the IDA adapter allocates may come back empty when memory runs out. The
// linker routes each allocating call through a wrapper here that fails on request; the adapter must
// turn each failure into IntegratorSetupFailure naming the call, and leak or crash on none.
#include <string>

#include <gtest/gtest.h>

#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunmatrix/sunmatrix_band.h>

#include <flowchamber/kinetics/ida_integrator.hpp>
#include <flowchamber/kinetics/sweep_driver.hpp>
#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/testing/example_chamber.hpp>

namespace {
// The call that fails next, by name, and how many of its calls succeed before it does.
std::string failing;
int successesBeforeFailure = 0;

bool shouldFail(const char* name) {
    if (failing != name) return false;
    if (successesBeforeFailure > 0) {
        --successesBeforeFailure;
        return false;
    }
    return true;
}
} // namespace

extern "C" {
int __real_SUNContext_Create(void* comm, SUNContext* context);
N_Vector __real_N_VNew_Serial(sunindextype length, SUNContext context);
SUNMatrix __real_SUNBandMatrix(sunindextype n, sunindextype mu, sunindextype ml, SUNContext context);
SUNLinearSolver __real_SUNLinSol_Band(N_Vector y, SUNMatrix matrix, SUNContext context);
void* __real_IDACreate(SUNContext context);

int __wrap_SUNContext_Create(void* comm, SUNContext* context) {
    if (shouldFail("SUNContext_Create")) {
        *context = nullptr;
        return -1;
    }
    return __real_SUNContext_Create(comm, context);
}
N_Vector __wrap_N_VNew_Serial(sunindextype length, SUNContext context) {
    return shouldFail("N_VNew_Serial") ? nullptr : __real_N_VNew_Serial(length, context);
}
SUNMatrix __wrap_SUNBandMatrix(sunindextype n, sunindextype mu, sunindextype ml, SUNContext context) {
    return shouldFail("SUNBandMatrix") ? nullptr : __real_SUNBandMatrix(n, mu, ml, context);
}
SUNLinearSolver __wrap_SUNLinSol_Band(N_Vector y, SUNMatrix matrix, SUNContext context) {
    return shouldFail("SUNLinSol_Band") ? nullptr : __real_SUNLinSol_Band(y, matrix, context);
}
void* __wrap_IDACreate(SUNContext context) { return shouldFail("IDACreate") ? nullptr : __real_IDACreate(context); }
}

namespace flowchamber {
namespace {

struct AllocationCase {
    const char* call;
    int successesBefore; // 1 and 2 fail the second and third vector of a system
};

class IdaAllocation : public ::testing::TestWithParam<AllocationCase> {
protected:
    void TearDown() override { failing.clear(); }
};

TEST_P(IdaAllocation, FailureBecomesATypedSetUpFailureNamingTheCall) {
    failing = GetParam().call;
    successesBeforeFailure = GetParam().successesBefore;
    try {
        IdaIntegrator integrator;
        FAIL() << "the integrator was set up without " << GetParam().call;
    } catch (const IntegratorSetupFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find(GetParam().call), std::string::npos) << failure.what();
    }
}

TEST_P(IdaAllocation, ASweepThatCannotSetUpItsIntegratorStopsWithTheTypedFailure) {
    Conditions conditions = testing::exampleChamber();
    conditions.rates = RateConstants{20.0, 500.0, 0.002, 0.001, 50.0, false, 0.0};
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(conditions, plan, 30.0, 0.0);
    failing = GetParam().call;
    successesBeforeFailure = GetParam().successesBefore;
    EXPECT_THROW(runSweep(conditions, plan, nullSweepObserver(), SweepOptions{1, nullptr, Engine::ida}),
                 IntegratorSetupFailure);
    // Once memory is there again the same sweep runs.
    failing.clear();
    EXPECT_NO_THROW(runSweep(conditions, plan, nullSweepObserver(), SweepOptions{1, nullptr, Engine::ida}));
}

INSTANTIATE_TEST_SUITE_P(EveryAllocation, IdaAllocation,
                         ::testing::Values(AllocationCase{"SUNContext_Create", 0}, AllocationCase{"N_VNew_Serial", 0},
                                           AllocationCase{"N_VNew_Serial", 1}, AllocationCase{"N_VNew_Serial", 2},
                                           AllocationCase{"SUNBandMatrix", 0}, AllocationCase{"SUNLinSol_Band", 0},
                                           AllocationCase{"IDACreate", 0}),
                         [](const auto& info) {
                             return std::string(info.param.call) + "_" + std::to_string(info.param.successesBefore);
                         });

} // namespace
} // namespace flowchamber
