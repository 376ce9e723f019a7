#include "kinetics/ida_integrator.hpp"

#include <cmath>
#include <cstdlib>

#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

namespace flowchamber {

namespace {
constexpr sunindextype equationCount = gridPointCount;
} // namespace

// Everything IDA needs for one of the three systems, kept for the whole run. One SUNDIALS
// context serves one live integrator, so each system has its own.
struct IdaSystemSolver {
    SUNContext sundials = nullptr;
    N_Vector y = nullptr;
    N_Vector yp = nullptr;
    N_Vector differentialRows = nullptr; // IDA's id vector: 0 for the algebraic inlet row
    SUNMatrix matrix = nullptr;
    SUNLinearSolver linearSolver = nullptr;
    void* memory = nullptr;
    bool initialised = false; // after IDAInit, later problems reinitialise

    // The problem under way.
    ResidualFunction residual = nullptr;
    const ResidualContext* residualContext = nullptr;
    long residualEvaluations = 0;
    bool sawNonFiniteResidual = false;
    std::string lastMessage;

    IdaSystemSolver() {
        SUNContext_Create(nullptr, &sundials);
        y = N_VNew_Serial(equationCount, sundials);
        yp = N_VNew_Serial(equationCount, sundials);
        differentialRows = N_VNew_Serial(equationCount, sundials);
        N_VConst(1.0, differentialRows);
        N_VGetArrayPointer(differentialRows)[0] = 0.0;
        matrix = SUNDenseMatrix(equationCount, equationCount, sundials);
        linearSolver = SUNLinSol_Dense(y, matrix, sundials);
        memory = IDACreate(sundials);
    }
    ~IdaSystemSolver() {
        IDAFree(&memory);
        SUNLinSolFree(linearSolver);
        SUNMatDestroy(matrix);
        N_VDestroy(differentialRows);
        N_VDestroy(yp);
        N_VDestroy(y);
        SUNContext_Free(&sundials);
    }
    IdaSystemSolver(const IdaSystemSolver&) = delete;
    IdaSystemSolver& operator=(const IdaSystemSolver&) = delete;
};

namespace {

std::string flagName(int flag) {
    char* name = IDAGetReturnFlagName(flag);
    std::string text = name != nullptr ? name : "IDA flag " + std::to_string(flag);
    std::free(name);
    return text;
}

bool allFinite(const double* values) {
    for (sunindextype i = 0; i < equationCount; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

void copyIn(const GridArray& from, N_Vector to) {
    double* target = N_VGetArrayPointer(to);
    for (int i = 1; i <= gridPointCount; ++i) target[i - 1] = from(i);
}

void copyOut(N_Vector from, GridArray& to) {
    const double* source = N_VGetArrayPointer(from);
    for (int i = 1; i <= gridPointCount; ++i) to(i) = source[i - 1];
}

int evaluateResidual(realtype tau, N_Vector y, N_Vector yp, N_Vector g, void* userData) {
    auto& s = *static_cast<IdaSystemSolver*>(userData);
    ++s.residualEvaluations;
    double* residuals = N_VGetArrayPointer(g);
    s.residual(static_cast<int>(equationCount), tau, N_VGetArrayPointer(y), N_VGetArrayPointer(yp), residuals,
               *s.residualContext);
    if (allFinite(residuals)) return 0;
    // A recoverable failure: IDA retries with smaller steps and then reports it in its own words.
    s.sawNonFiniteResidual = true;
    return 1;
}

// IDA's messages are kept for the failure report instead of going to stderr.
void captureMessage(int errorCode, const char* module, const char* function, char* message, void* userData) {
    if (errorCode == IDA_WARNING) return;
    auto& s = *static_cast<IdaSystemSolver*>(userData);
    s.lastMessage = std::string(module) + " " + function + ": " + message;
    s.lastMessage.erase(s.lastMessage.find_last_not_of(' ') + 1);
}

std::string failureText(const IdaSystemSolver& s, int flag) {
    std::string text = flagName(flag);
    if (!s.lastMessage.empty()) text += ": " + s.lastMessage;
    if (s.sawNonFiniteResidual) text += " (the equations gave a value that is not a finite number)";
    return text;
}

// Options that stay with the integrator memory over every reinitialisation.
int initialise(IdaSystemSolver& s, const IdaSettings& settings, double tau) {
    int flag = IDAInit(s.memory, evaluateResidual, tau, s.y, s.yp);
    if (flag >= 0) flag = IDASetUserData(s.memory, &s);
    if (flag >= 0) flag = IDASetErrHandlerFn(s.memory, captureMessage, &s);
    if (flag >= 0) flag = IDASStolerances(s.memory, settings.relativeTolerance, settings.absoluteTolerance);
    if (flag >= 0) flag = IDASetLinearSolver(s.memory, s.linearSolver, s.matrix);
    if (flag >= 0) flag = IDASetId(s.memory, s.differentialRows);
    if (flag >= 0) flag = IDASetMaxNumSteps(s.memory, settings.maxInternalSteps);
    s.initialised = flag >= 0;
    return flag;
}

// A fresh problem at tau: first order, a newly chosen first step, consistent start values.
int startProblem(IdaSystemSolver& s, const IdaSettings& settings, double tau, double tout) {
    int flag = s.initialised ? IDAReInit(s.memory, tau, s.y, s.yp) : initialise(s, settings, tau);
    // The stop time does not survive a reinitialisation reliably: arm it for every problem.
    if (flag >= 0) flag = IDASetStopTime(s.memory, tout);
    // The inlet row is algebraic and the slopes of the other rows follow from the equations: make
    // the start consistent, also at the first step of a sweep point where every value is 0.
    if (flag >= 0) flag = IDACalcIC(s.memory, IDA_YA_YDP_INIT, tout);
    return flag;
}

} // namespace

IdaIntegrator::IdaIntegrator(const IdaSettings& settings) : settings_(settings) {
    for (auto& solver : solvers_) solver = std::make_unique<IdaSystemSolver>();
}

IdaIntegrator::~IdaIntegrator() = default;

IntegratorWork IdaIntegrator::work() const { return work_; }

StepOutcome IdaIntegrator::integrateStep(DaeSystem system, const ResidualContext& context, double& tau,
                                         double tout, GridArray& y, GridArray& yp) {
    IdaSystemSolver& s = *solvers_[static_cast<int>(system)];
    s.residual = residualOf(system);
    s.residualContext = &context;
    s.residualEvaluations = 0;
    s.sawNonFiniteResidual = false;
    s.lastMessage.clear();
    copyIn(y, s.y);
    copyIn(yp, s.yp);
    ++work_.problems;

    int flag = startProblem(s, settings_, tau, tout);
    double reached = tau;
    if (flag >= 0) flag = solveTo(s, tout, reached);
    work_.residualEvaluations += s.residualEvaluations;
    if (flag < 0) return StepOutcome{false, failureText(s, flag)};

    long steps = 0;
    IDAGetNumSteps(s.memory, &steps);
    work_.internalSteps += steps;
    copyOut(s.y, y);
    copyOut(s.yp, yp);
    tau = reached;
    return StepOutcome{};
}

// Integrates on to tout. A call that runs out of internal steps has still made progress, so it is
// carried on: a time step never ends short of tout without a failure.
int IdaIntegrator::solveTo(IdaSystemSolver& s, double tout, double& reached) {
    int flag = IDA_SUCCESS;
    for (int call = 1; reached < tout; ++call) {
        if (call > settings_.maxCallsPerStep) {
            s.lastMessage = "the solution did not reach the end of the time step";
            return IDA_TOO_MUCH_WORK;
        }
        flag = IDASolve(s.memory, tout, &reached, s.y, s.yp, IDA_NORMAL);
        if (flag == IDA_TOO_MUCH_WORK) {
            ++work_.continuedCalls;
            continue;
        }
        if (flag < 0) return flag;
    }
    return flag;
}

} // namespace flowchamber
