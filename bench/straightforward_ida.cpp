/*
 * Integrates one time step of one equation system with SUNDIALS IDA, without the step history of
 * earlier steps. integrateStep fills a Problem with the caller's values, start sets up or
 * reinitialises the solver, and IDACalcIC and IDASolve then carry the solution to tout. IDA calls
 * back into residual, and into bandJacobian if chosen, which find the system and context through
 * the Problem given as user data, so those fields must be set before the solver runs.
 */
#include "straightforward_ida.hpp"

#include <algorithm>
#include <cmath>

#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "kinetics/rate_jacobian.hpp"

namespace flowchamber::bench {

namespace {
constexpr sunindextype n = gridPointCount;
} // namespace

struct StraightforwardIda::Problem {
    N_Vector y = nullptr;
    N_Vector yp = nullptr;
    N_Vector differentialRows = nullptr;
    SUNMatrix matrix = nullptr;
    SUNLinearSolver linearSolver = nullptr;
    void* memory = nullptr;
    bool initialised = false;

    DaeSystem system = DaeSystem::nearWall;
    const ResidualContext* context = nullptr;
    LinearResidual form;
    long residualEvaluations = 0;

    Problem(SUNContext sundials, bool band) {
        y = N_VNew_Serial(n, sundials);
        yp = N_VNew_Serial(n, sundials);
        differentialRows = N_VNew_Serial(n, sundials);
        // In IDA's id vector 1 marks a differential component and 0 an algebraic one. Only the
        // first is algebraic here, so IDACalcIC solves for y[0] and for the derivatives of the
        // others.
        N_VConst(1.0, differentialRows);
        N_VGetArrayPointer(differentialRows)[0] = 0.0;
        matrix = band ? SUNBandMatrix(n, jacobianUpperBandwidth, jacobianLowerBandwidth, sundials)
                      : SUNDenseMatrix(n, n, sundials);
        linearSolver = band ? SUNLinSol_Band(y, matrix, sundials) : SUNLinSol_Dense(y, matrix, sundials);
        memory = IDACreate(sundials);
    }
    ~Problem() {
        // IDA's memory refers to the linear solver and the matrix, so it goes first.
        IDAFree(&memory);
        SUNLinSolFree(linearSolver);
        SUNMatDestroy(matrix);
        N_VDestroy(differentialRows);
        N_VDestroy(yp);
        N_VDestroy(y);
    }
    Problem(const Problem&) = delete;
    Problem& operator=(const Problem&) = delete;
};

namespace {

using Problem = StraightforwardIda::Problem;

int residual(realtype tau, N_Vector y, N_Vector yp, N_Vector g, void* userData) {
    auto& p = *static_cast<Problem*>(userData);
    ++p.residualEvaluations;
    double* out = N_VGetArrayPointer(g);
    residualOf(p.system)(static_cast<int>(n), tau, N_VGetArrayPointer(y), N_VGetArrayPointer(yp), out, *p.context);
    // A positive return is a recoverable failure: IDA can retry with a smaller step instead of
    // giving up at once on a NaN or infinity.
    for (sunindextype i = 0; i < n; ++i)
        if (!std::isfinite(out[i])) return 1;
    return 0;
}

int bandJacobian(realtype, realtype cj, N_Vector, N_Vector, N_Vector, SUNMatrix matrix, void* userData, N_Vector,
                 N_Vector, N_Vector) {
    const auto& p = *static_cast<const Problem*>(userData);
    const GridMatrix jacobian = iterationMatrix(p.form, cj);
    // Stays inside the band, the part the matrix stores. GridMatrix counts from 1 and SUNDIALS
    // from 0, so jacobian(1, 1) lands in element (0, 0).
    for (int column = 1; column <= gridPointCount; ++column)
        for (int row = std::max(1, column - jacobianUpperBandwidth);
             row <= std::min(gridPointCount, column + jacobianLowerBandwidth); ++row)
            SM_ELEMENT_B(matrix, row - 1, column - 1) = jacobian(row, column);
    return 0;
}

// Stops IDA from printing; failures still show in the returned flags.
void silence(int, const char*, const char*, char*, void*) {}

int start(Problem& p, const StraightforwardOptions& options, double tau) {
    // Resets the counters and step history but keeps the tolerances, linear solver, Jacobian
    // function and user data set below.
    if (p.initialised) return IDAReInit(p.memory, tau, p.y, p.yp);
    int flag = IDAInit(p.memory, residual, tau, p.y, p.yp);
    if (flag >= 0) flag = IDASetUserData(p.memory, &p);
    if (flag >= 0) flag = IDASetErrHandlerFn(p.memory, silence, nullptr);
    if (flag >= 0) flag = IDASStolerances(p.memory, options.tolerance, options.tolerance);
    if (flag >= 0) flag = IDASetLinearSolver(p.memory, p.linearSolver, p.matrix);
    if (flag >= 0 && options.exactBandJacobian) flag = IDASetJacFn(p.memory, bandJacobian);
    if (flag >= 0) flag = IDASetId(p.memory, p.differentialRows);
    if (flag >= 0) flag = IDASetMaxNumSteps(p.memory, 100000);
    p.initialised = flag >= 0;
    return flag;
}

} // namespace

StraightforwardIda::StraightforwardIda(const StraightforwardOptions& options) : options_(options) {
    SUNContext_Create(nullptr, &sundials_);
}

StraightforwardIda::~StraightforwardIda() {
    // Members are destroyed after this body, so the kept problems must go by hand before their
    // context is freed.
    for (auto& problem : kept_) problem.reset();
    SUNContext_Free(&sundials_);
}

StepOutcome StraightforwardIda::integrateStep(DaeSystem system, const ResidualContext& context, double& tau,
                                              double tout, GridArray& y, GridArray& yp) {
    // Made for this problem and freed at its end, or kept for the next one.
    std::unique_ptr<Problem> fresh;
    std::unique_ptr<Problem>& owner = options_.reuseMemory ? kept_[static_cast<int>(system)] : fresh;
    if (!owner) owner = std::make_unique<Problem>(sundials_, options_.exactBandJacobian);
    Problem& p = *owner;
    p.system = system;
    p.context = &context;
    p.form = linearResidual(system, gridPointCount, context.coefficients);
    p.residualEvaluations = 0;
    std::copy(y.values.begin(), y.values.end(), N_VGetArrayPointer(p.y));
    std::copy(yp.values.begin(), yp.values.end(), N_VGetArrayPointer(p.yp));
    ++work_.problems;

    int flag = start(p, options_, tau);
    // Keeps IDA from stepping past tout and interpolating back. Stopping there returns a positive
    // flag, so only negative ones mean failure.
    if (flag >= 0) flag = IDASetStopTime(p.memory, tout);
    if (flag >= 0) flag = IDACalcIC(p.memory, IDA_YA_YDP_INIT, tout);
    double reached = tau;
    if (flag >= 0) flag = IDASolve(p.memory, tout, &reached, p.y, p.yp, IDA_NORMAL);
    // Added before the failure check, so failed attempts count too, as do the calls made for
    // IDACalcIC and a difference-quotient Jacobian.
    work_.residualEvaluations += p.residualEvaluations;
    // Leaves the caller's tau, y and yp as they were.
    if (flag < 0) return StepOutcome{false, "IDA failed with flag " + std::to_string(flag)};
    long steps = 0;
    IDAGetNumSteps(p.memory, &steps);
    work_.internalSteps += steps;
    std::copy_n(N_VGetArrayPointer(p.y), n, y.values.begin());
    std::copy_n(N_VGetArrayPointer(p.yp), n, yp.values.begin());
    tau = reached;
    return StepOutcome{};
}

} // namespace flowchamber::bench
