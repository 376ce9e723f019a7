#include <flowchamber/kinetics/ida_integrator.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunmatrix/sunmatrix_band.h>

#include "rate_jacobian.hpp"
#include <flowchamber/kinetics/sweep_errors.hpp>

namespace flowchamber {

namespace {
// A relative change of the step size below which the iteration matrix is kept.
constexpr double exactMatrixTolerance = 1e-6;
// A Newton convergence coefficient no first correction comes near.
constexpr double acceptFirstIterate = 1e10;
// The share of the time step taken as the first internal step when the curvature is unknown.
constexpr double unknownCurvatureShare = 1e-3;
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
    DaeSystem system;
    sunindextype equationCount; // the grid points of the system
    bool initialised = false; // after IDAInit, later problems reinitialise

    // The problem under way.
    ResidualFunction residual = nullptr;
    const ResidualContext* residualContext = nullptr;
    LinearResidual form;
    long residualEvaluations = 0;
    bool sawNonFiniteResidual = false;
    std::string lastMessage;

    IdaSystemSolver(DaeSystem of, int points) : system(of), equationCount(points) {
        // Every allocation is checked: a solver that could not get its memory is a typed failure,
        // never a null pointer handed on to IDA.
        if (SUNContext_Create(nullptr, &sundials) != 0 || sundials == nullptr) failSetUp("SUNContext_Create");
        y = N_VNew_Serial(equationCount, sundials);
        if (y == nullptr) failSetUp("N_VNew_Serial");
        yp = N_VNew_Serial(equationCount, sundials);
        if (yp == nullptr) failSetUp("N_VNew_Serial");
        differentialRows = N_VNew_Serial(equationCount, sundials);
        if (differentialRows == nullptr) failSetUp("N_VNew_Serial");
        N_VConst(1.0, differentialRows);
        N_VGetArrayPointer(differentialRows)[0] = 0.0;
        matrix = SUNBandMatrix(equationCount, jacobianUpperBandwidth, jacobianLowerBandwidth, sundials);
        if (matrix == nullptr) failSetUp("SUNBandMatrix");
        linearSolver = SUNLinSol_Band(y, matrix, sundials);
        if (linearSolver == nullptr) failSetUp("SUNLinSol_Band");
        memory = IDACreate(sundials);
        if (memory == nullptr) failSetUp("IDACreate");
    }
    ~IdaSystemSolver() { release(); }
    void release() {
        if (memory != nullptr) IDAFree(&memory);
        if (linearSolver != nullptr) SUNLinSolFree(linearSolver);
        if (matrix != nullptr) SUNMatDestroy(matrix);
        for (N_Vector* v : {&differentialRows, &yp, &y})
            if (*v != nullptr) N_VDestroy(*v);
        if (sundials != nullptr) SUNContext_Free(&sundials);
        linearSolver = nullptr;
        matrix = nullptr;
        differentialRows = yp = y = nullptr;
    }
    [[noreturn]] void failSetUp(const char* call) {
        release();
        throw IntegratorSetupFailure(std::string("the IDA integrator of the ") + std::string(daeSystemName(system)) +
                                     " system could not be set up: " + call + " returned no object (out of memory?)");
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

bool allFinite(const double* values, sunindextype count) {
    for (sunindextype i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

void copyIn(const GridArray& from, N_Vector to, int n) {
    double* target = N_VGetArrayPointer(to);
    for (int i = 1; i <= n; ++i) target[i - 1] = from(i);
}

void copyOut(N_Vector from, GridArray& to, int n) {
    const double* source = N_VGetArrayPointer(from);
    for (int i = 1; i <= n; ++i) to(i) = source[i - 1];
}

// The residual of the problem under way at the given values.
GridArray residualAt(IdaSystemSolver& s, const GridArray& y, const GridArray& yp) {
    GridArray g(y.size());
    ++s.residualEvaluations;
    s.residual(static_cast<int>(s.equationCount), 0.0, y.data(), yp.data(), g.data(), *s.residualContext);
    return g;
}

int evaluateResidual(realtype tau, N_Vector y, N_Vector yp, N_Vector g, void* userData) {
    auto& s = *static_cast<IdaSystemSolver*>(userData);
    ++s.residualEvaluations;
    double* residuals = N_VGetArrayPointer(g);
    s.residual(static_cast<int>(s.equationCount), tau, N_VGetArrayPointer(y), N_VGetArrayPointer(yp), residuals,
               *s.residualContext);
    if (allFinite(residuals, s.equationCount)) return 0;
    // A recoverable failure: IDA retries with smaller steps and then reports it in its own words.
    s.sawNonFiniteResidual = true;
    return 1;
}

// The iteration matrix dg/dy + cj dg/dy', exact because the equations are linear.
int formIterationMatrix(realtype /*tau*/, realtype cj, N_Vector /*y*/, N_Vector /*yp*/, N_Vector /*g*/,
                        SUNMatrix matrix, void* userData, N_Vector, N_Vector, N_Vector) {
    const auto& s = *static_cast<const IdaSystemSolver*>(userData);
    const int n = static_cast<int>(s.equationCount);
    for (int column = 1; column <= n; ++column) {
        const int firstRow = std::max(1, column - jacobianUpperBandwidth);
        const int lastRow = std::min(n, column + jacobianLowerBandwidth);
        for (int row = firstRow; row <= lastRow; ++row)
            SM_ELEMENT_B(matrix, row - 1, column - 1) = iterationEntry(s.form, cj, row, column);
    }
    return 0;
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

// The slopes the equations give at y. They are linear in y', so one correction of each from the
// residual is exact; the inlet row holds a fixed value, so its slope is 0.
void settleSlopes(IdaSystemSolver& s, const GridArray& y, GridArray& yp) {
    yp(1) = 0.0;
    const GridArray miss = residualAt(s, y, yp);
    for (int i = 2; i <= s.form.n; ++i) yp(i) -= miss(i) / s.form.bySlope(i);
}

// The start values the equations demand: the inlet value, then the slopes.
void makeStartConsistent(IdaSystemSolver& s, GridArray& y, GridArray& yp) {
    const GridArray inletMiss = residualAt(s, y, yp);
    y(1) -= inletMiss(1) / s.form.byState(1, 1);
    settleSlopes(s, y, yp);
}

double relativeTolerance(const IdaSettings& settings, DaeSystem system) {
    return system == DaeSystem::rolling ? settings.rollingRelativeTolerance : settings.relativeTolerance;
}

// The first internal step: a first-order step errs by about h^2/2 |y''|; h is chosen so that this
// is the given share of the tolerances, weighted as IDA weighs its error test.
double firstStep(const IdaSystemSolver& s, const IdaSettings& settings, const GridArray& y, const GridArray& yp,
                 double stepLength) {
    const GridArray ypp = secondDerivative(s.form, yp);
    const double relative = relativeTolerance(settings, s.system);
    double sum = 0.0;
    for (int i = 1; i <= s.form.n; ++i) {
        const double weighted = ypp(i) / (relative * std::abs(y(i)) + settings.absoluteTolerance);
        sum += weighted * weighted;
    }
    const double curvature = std::sqrt(sum / s.form.n);
    // Densities so large that the curvature is no longer a finite number (the exchange between the
    // populations has blown up): a small share of the step, and IDA then fails in its own words if
    // the equations are not finite either. A first step of 0 would leave the choice to IDA, which
    // for such values chooses 0 and stops with the misleading "tstop is behind current t".
    if (!std::isfinite(curvature)) return unknownCurvatureShare * stepLength;
    // No curvature at all: the whole time step at once.
    return std::min(std::sqrt(2.0 * settings.firstStepErrorShare / curvature), stepLength);
}

// Options that stay with the integrator memory over every reinitialisation.
int initialise(IdaSystemSolver& s, const IdaSettings& settings, double tau) {
    int flag = IDAInit(s.memory, evaluateResidual, tau, s.y, s.yp);
    if (flag >= 0) flag = IDASetUserData(s.memory, &s);
    if (flag >= 0) flag = IDASetErrHandlerFn(s.memory, captureMessage, &s);
    if (flag >= 0)
        flag = IDASStolerances(s.memory, relativeTolerance(settings, s.system), settings.absoluteTolerance);
    if (flag >= 0) flag = IDASetLinearSolver(s.memory, s.linearSolver, s.matrix);
    if (flag >= 0) flag = IDASetJacFn(s.memory, formIterationMatrix);
    if (flag >= 0) flag = IDASetId(s.memory, s.differentialRows);
    if (flag >= 0) flag = IDASetMaxNumSteps(s.memory, settings.maxInternalSteps);
    // The equations are linear and the iteration matrix is exact, so once it is formed for the
    // current step size one Newton iteration solves the corrector equation: form it whenever the step
    // size changes, and take the first iterate instead of iterating again to confirm it.
    if (flag >= 0) flag = IDASetDeltaCjLSetup(s.memory, exactMatrixTolerance);
    if (flag >= 0) flag = IDASetNonlinConvCoef(s.memory, acceptFirstIterate);
    s.initialised = flag >= 0;
    return flag;
}

// A fresh problem at tau from consistent start values: first order, a newly chosen first step.
int startProblem(IdaSystemSolver& s, const IdaSettings& settings, double tau, double tout, double firstStep) {
    int flag = s.initialised ? IDAReInit(s.memory, tau, s.y, s.yp) : initialise(s, settings, tau);
    // The stop time does not survive a reinitialisation reliably: arm it for every problem.
    if (flag >= 0) flag = IDASetStopTime(s.memory, tout);
    if (flag >= 0) flag = IDASetInitStep(s.memory, firstStep);
    return flag;
}

// What IDA counted for the problem just solved; a reinitialisation sets its counters to 0.
void addWork(const IdaSystemSolver& s, IntegratorWork& work) {
    long count = 0;
    IDAGetNumSteps(s.memory, &count);
    work.internalSteps += count;
    IDAGetNumErrTestFails(s.memory, &count);
    work.errorTestFailures += count;
    IDAGetNumLinSolvSetups(s.memory, &count);
    work.matrixSetups += count;
    IDAGetNumNonlinSolvIters(s.memory, &count);
    work.newtonIterations += count;
}

} // namespace

IntegratorWork& IntegratorWork::operator+=(const IntegratorWork& other) {
    problems += other.problems;
    internalSteps += other.internalSteps;
    residualEvaluations += other.residualEvaluations;
    continuedCalls += other.continuedCalls;
    errorTestFailures += other.errorTestFailures;
    matrixSetups += other.matrixSetups;
    newtonIterations += other.newtonIterations;
    return *this;
}

IdaIntegrator::IdaIntegrator(const IdaSettings& settings) : settings_(settings) {
    for (DaeSystem system : {DaeSystem::nearWall, DaeSystem::contact, DaeSystem::rolling})
        solvers_[static_cast<int>(system)] = std::make_unique<IdaSystemSolver>(system, gridPointCount);
}

IdaIntegrator::~IdaIntegrator() = default;

IntegratorWork IdaIntegrator::work() const { return work_; }

StepOutcome IdaIntegrator::integrateStep(DaeSystem system, const ResidualContext& context, double& tau,
                                         double tout, GridArray& y, GridArray& yp) {
    // The system takes as many grid points as the states hold; a grid of another size gets a solver
    // of its own size.
    std::unique_ptr<IdaSystemSolver>& held = solvers_[static_cast<int>(system)];
    if (held->equationCount != y.size()) {
        held.reset();
        held = std::make_unique<IdaSystemSolver>(system, y.size());
    }
    IdaSystemSolver& s = *held;
    s.residual = residualOf(system);
    s.residualContext = &context;
    s.form = linearResidual(system, y.size(), context.coefficients);
    s.residualEvaluations = 0;
    s.sawNonFiniteResidual = false;
    s.lastMessage.clear();
    ++work_.problems;

    GridArray yStart = y;
    GridArray ypStart = yp;
    makeStartConsistent(s, yStart, ypStart);
    copyIn(yStart, s.y, y.size());
    copyIn(ypStart, s.yp, y.size());
    const double first =
        settings_.firstStepErrorShare > 0.0 ? firstStep(s, settings_, yStart, ypStart, tout - tau) : 0.0;
    int flag = startProblem(s, settings_, tau, tout, first);
    double reached = tau;
    if (flag >= 0) flag = solveTo(s, tout, reached);
    work_.residualEvaluations += s.residualEvaluations;
    if (flag < 0) return StepOutcome{false, failureText(s, flag)};

    addWork(s, work_);
    copyOut(s.y, y, y.size());
    // IDA's slope at the end comes from its interpolating polynomial, and is poor when the last
    // internal step was cut short to land on tout; the equations give it exactly.
    settleSlopes(s, y, yp);
    ++work_.residualEvaluations;
    tau = reached;
    return StepOutcome{};
}

// Integrates on to tout. A call that runs out of internal steps has still made progress, so it is
// carried on: a time step never ends short of tout without a failure.
int IdaIntegrator::solveTo(IdaSystemSolver& s, double tout, double& reached) {
    int flag = IDA_SUCCESS;
    while (reached < tout) {
        flag = IDASolve(s.memory, tout, &reached, s.y, s.yp, IDA_NORMAL);
        if (flag == IDA_TOO_MUCH_WORK) {
            long steps = 0;
            IDAGetNumSteps(s.memory, &steps);
            // A step that needs this many internal steps is not going to end well: give up within
            // a second instead of creeping on with ever smaller steps.
            if (steps >= settings_.maxStepsPerTimeStep) {
                s.lastMessage = "the solution did not reach the end of the time step in " + std::to_string(steps) +
                                " internal steps";
                return flag;
            }
            ++work_.continuedCalls;
            continue;
        }
        if (flag < 0) return flag;
    }
    return flag;
}

} // namespace flowchamber
