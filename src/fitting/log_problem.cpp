/*
 * Fits the logarithms of the objective's parameters with Ceres, one local fit from one start at a
 * time. localFit builds a LogProblem, in which each residual is a cost function of its own reading
 * from one SharedEvaluation, and returns the end point with twice Ceres's cost. The problem works
 * in a workspace it only borrows, so fits that run at the same time need one each; inParallel
 * hands them out by thread.
 */
#include "log_problem.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <flowchamber/kinetics/parallel.hpp>

#include "solver_log.hpp"

namespace flowchamber::fit {

namespace {

// Null means plain squares to Ceres. The other losses grow more slowly than the square once a
// residual passes about `scale`, so outliers pull less.
ceres::LossFunction* lossFunctionOf(Loss loss, double scale) {
    switch (loss) {
    case Loss::none: return nullptr;
    case Loss::huber: return new ceres::HuberLoss(scale);
    case Loss::softL1: return new ceres::SoftLOneLoss(scale);
    case Loss::cauchy: return new ceres::CauchyLoss(scale);
    }
    return nullptr;
}

// One measurement's weighted residual, read from the shared evaluation.
class MeasurementResidual final : public ceres::CostFunction {
public:
    MeasurementResidual(SharedEvaluation& shared, std::size_t k, int parameters) : shared_(shared), k_(k) {
        set_num_residuals(1);
        mutable_parameter_block_sizes()->push_back(parameters);
    }
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        // Ceres passes no place for the Jacobian when it wants the cost alone, as when it tests a
        // step, and the derivatives are then not asked for.
        const bool withJacobian = jacobians != nullptr && jacobians[0] != nullptr;
        // The shared evaluation has to be brought to this point before a residual is read from it.
        // False tells Ceres that the model could not be evaluated here.
        if (!shared_.at(parameters[0], withJacobian)) return false;
        residuals[0] = shared_.residual(k_);
        if (withJacobian) {
            const double* row = shared_.jacobianRow(k_);
            std::copy(row, row + parameter_block_sizes()[0], jacobians[0]);
        }
        return true;
    }

private:
    SharedEvaluation& shared_;
    std::size_t k_;
};

// A profile point needs its cost to a small part of the rise that makes the interval (3.84 in
// -2 log L, or that times the reduced chi-square); a relative change of 1e-10 in the cost is far
// below it, and the looser stop saves each profile fit about one iteration.
constexpr double profileFunctionTolerance = 1e-10;

ceres::Solver::Options solverOptions(int maxIterations, double functionTolerance = 1e-12) {
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = maxIterations;
    options.function_tolerance = functionTolerance;
    options.parameter_tolerance = 1e-12;
    options.gradient_tolerance = 1e-14;
    options.num_threads = 1; // the starts and profiles already fill the cores
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    return options;
}

} // namespace

// Every block points at logs.data(), where Ceres also writes the solution, so logs must not be
// resized while the problem exists.
LogProblem::LogProblem(const Objective& objective, ForwardModel::Workspace& workspace, std::vector<double> start,
                       std::optional<int> held, double relativeStep, unsigned threads)
    : logs(std::move(start)), shared(objective, workspace, relativeStep, held, threads) {
    keepSolverLogQuiet();
    ceres::LossFunction* loss = lossFunctionOf(objective.loss, objective.lossScale); // shared by the blocks
    for (int k = 0; k < objective.residualCount(); ++k)
        problem.AddResidualBlock(new MeasurementResidual(shared, static_cast<std::size_t>(k), objective.parameterCount()),
                                 loss, logs.data());
    for (int k = 0; k < objective.parameterCount(); ++k) {
        const Bounds& b = objective.parameters[static_cast<std::size_t>(k)].bounds;
        // A lower bound of 0 has no logarithm and needs none, since the exponential of any log is
        // above 0. A bound of 0.01 becomes -4.605.
        if (b.lower > 0.0) problem.SetParameterLowerBound(logs.data(), k, std::log(b.lower));
        if (std::isfinite(b.upper)) problem.SetParameterUpperBound(logs.data(), k, std::log(b.upper));
    }
    if (held) problem.SetManifold(logs.data(), new ceres::SubsetManifold(objective.parameterCount(), {*held}));
}

std::optional<double> LogProblem::cost() {
    double half = 0.0;
    if (!problem.Evaluate(ceres::Problem::EvaluateOptions(), &half, nullptr, nullptr, nullptr)) return std::nullopt;
    return 2.0 * half;
}

LocalFit localFit(const Objective& objective, ForwardModel::Workspace& workspace, std::vector<double> start,
                  std::optional<int> held, double relativeStep, unsigned threads, LocalStop stop) {
    LogProblem p(objective, workspace, std::move(start), held, relativeStep, threads);
    LocalFit fit;
    if (held && objective.parameterCount() == 1) {
        // Nothing left to fit: the profile is the cost itself.
        const std::optional<double> cost = p.cost();
        fit.logs = p.logs;
        fit.usable = cost.has_value();
        fit.converged = true;
        fit.cost = cost.value_or(fit.cost);
        return fit;
    }
    ceres::Solver::Summary summary;
    // A held parameter marks a profile fit, which takes its own tolerance and ignores
    // stop.functionTolerance; stop.iterations still applies.
    ceres::Solve(solverOptions(stop.iterations.value_or(objective.maxIterations),
                               held ? profileFunctionTolerance : stop.functionTolerance),
                 &p.problem, &summary);
    fit.logs = p.logs;
    fit.iterations = summary.num_successful_steps + summary.num_unsuccessful_steps;
    // A fit stopped by the iteration limit is usable but not converged. An unusable one keeps its
    // infinite cost, so it loses any comparison for the lowest.
    fit.usable = summary.termination_type != ceres::FAILURE && summary.IsSolutionUsable() &&
                 std::isfinite(summary.final_cost);
    fit.converged = summary.termination_type == ceres::CONVERGENCE;
    if (fit.usable) fit.cost = 2.0 * summary.final_cost;
    return fit;
}

void inParallel(std::size_t count, unsigned wantedThreads, const ForwardModel& model, Engine engine,
                const std::function<void(std::size_t, ForwardModel::Workspace&)>& task) {
    const unsigned threads = threadCount(wantedThreads, count);
    std::vector<ForwardModel::Workspace> workspaces;
    // Made before the threads start, one for each thread number that parallelFor can pass on, so
    // that no two threads work in the same integrators.
    for (unsigned t = 0; t < threads; ++t) workspaces.push_back(model.workspace(engine));
    parallelFor(count, threads, [&](unsigned thread, std::size_t k) { task(k, workspaces[thread]); });
}

} // namespace flowchamber::fit
