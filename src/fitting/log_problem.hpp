#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <ceres/ceres.h>

#include <flowchamber/fitting/forward_model.hpp>
#include <flowchamber/kinetics/engine.hpp>

#include "shared_evaluation.hpp"

namespace flowchamber::fit {

// A Ceres problem over the log constants, optionally with one of them held where it is.
struct LogProblem {
    std::vector<double> logs;
    SharedEvaluation shared; // outlives the problem, whose cost functions read it
    ceres::Problem problem;

    LogProblem(const Objective& objective, ForwardModel::Workspace& workspace, std::vector<double> start,
               std::optional<int> held, double relativeStep, unsigned threads = 1);

    // 2 x Ceres's cost: the sum of rho(r^2), the weighted RSS without a loss. Empty when the model fails.
    std::optional<double> cost();
};

struct LocalFit {
    std::vector<double> logs;
    double cost = std::numeric_limits<double>::infinity();
    bool usable = false;
    bool converged = false;
    int iterations = 0; // the solver's steps taken, successful or not
};

// Where a local fit stops: at a step that gains less than `functionTolerance` of the cost (or by the
// solver's other tests), or after `iterations` steps (none: the fit's max_iterations).
struct LocalStop {
    double functionTolerance = 1e-12;
    std::optional<int> iterations;
};

// One local fit of the objective from `start` (with the parameter `held`, if any, kept where it
// starts, as a profile holds it). `relativeStep`: of the central differences where the runs carry
// no tangents. `threads` as for the shared evaluation: more than one for a fit that runs alone.
LocalFit localFit(const Objective& objective, ForwardModel::Workspace& workspace, std::vector<double> start,
                  std::optional<int> held = std::nullopt, double relativeStep = 1e-6, unsigned threads = 1,
                  LocalStop stop = {});

// Runs task(index, workspace) for index = 0 ... count - 1 on the library's threads, each thread with
// integrators of its own. The first exception is passed on after every thread has stopped.
void inParallel(std::size_t count, unsigned wantedThreads, const ForwardModel& model, Engine engine,
                const std::function<void(std::size_t, ForwardModel::Workspace&)>& task);

} // namespace flowchamber::fit
