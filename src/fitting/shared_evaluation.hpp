#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/forward_model.hpp>
#include <flowchamber/fitting/measurements.hpp>

#include "likelihoods.hpp"

namespace flowchamber::fit {

// One fitted parameter: a rate constant, shared or of one flow condition, or the dispersion.
struct FitParameter {
    RateConstant constant = RateConstant::fr;
    std::optional<std::size_t> condition;
    bool dispersion = false;
    Bounds bounds;
};

// Everything a local fit reads and none writes.
struct Objective {
    const ForwardModel& model;
    const MeasurementSet& data;
    RateValues fixed;                  // the values of the constants that are not free
    std::vector<FitParameter> parameters;
    Likelihood likelihood;
    Loss loss;
    double lossScale;
    int maxIterations;
    bool differencedDerivatives; // central differences of the runs even where they could carry tangents

    // The constants of each flow condition at these log parameters.
    std::vector<RateValues> ratesAt(const double* logs) const {
        std::vector<RateValues> rates(model.conditionCount(), fixed);
        for (std::size_t k = 0; k < parameters.size(); ++k) {
            const FitParameter& p = parameters[k];
            if (p.dispersion) continue;
            for (std::size_t c = 0; c < rates.size(); ++c)
                if (!p.condition || *p.condition == c) rates[c][static_cast<std::size_t>(p.constant)] = std::exp(logs[k]);
        }
        return rates;
    }
    double dispersionAt(const double* logs) const {
        return likelihood == Likelihood::negativeBinomial ? std::exp(logs[parameters.size() - 1]) : 0.0;
    }
    int parameterCount() const { return static_cast<int>(parameters.size()); }
    int residualCount() const { return fit::residualCount(likelihood, data.rows.size()); }
    // The residuals whose squares the solver sums, from the model densities at the measurements.
    bool residualsOf(std::span<const double> values, double alpha, double* residuals) const {
        return likelihoodResiduals(likelihood, data, values, alpha, residuals);
    }
};

// All weighted residuals and their Jacobian at one point, kept until the point changes: every
// measurement is a residual block of its own, so that a robust loss acts on each residual (Ceres
// applies a loss to a whole block), while the forward runs are made once per point for all of them.
// On the exact step engine the model values' derivatives come from one run per flow condition
// that carries the tangents of the constants the columns move there (a request's tangents, see
// runPoints); the residuals, a cheap function of the values, are then differenced along those
// tangents without a run. Otherwise (IDA) the Jacobian is by central differences of the runs with the steps and
// arithmetic of Ceres' numeric differentiation, column by column. A forward run that fails
// (constants far beyond the stable range) tells the solver the step is not allowed. Only what a
// column changes is run again: a condition whose constants the column leaves alone keeps its values
// (a constant of one flow condition, the dispersion), and the column of a constant held for a
// profile, which the solver drops, is not formed at all.
class SharedEvaluation {
public:
    // `threads`: how many threads the differences may use (the fits that run alone, not those the
    // starts and profiles already spread over the cores).
    SharedEvaluation(const Objective& objective, ForwardModel::Workspace& workspace, double relativeStep,
                     std::optional<int> held, unsigned threads);

    // The residuals (and, if asked, the Jacobian, row by row) at `logs`; false when the model fails.
    bool at(const double* logs, bool withJacobian);
    double residual(std::size_t k) const { return residualValues_[k]; }
    const double* jacobianRow(std::size_t k) const { return jacobian_.data() + k * parameters_; }

private:
    // The model values and residuals at these constants, running only the conditions whose
    // constants differ from `unchangedFrom` (every condition without it); `values` holds the others.
    bool runAndWeigh(const std::vector<RateValues>& rates, const std::vector<RateValues>* unchangedFrom,
                     const double* logs, std::vector<double>& values, ForwardModel::Workspace& workspace,
                     double* residuals) const;

    // Every condition's values at the point (and, with `constants`, the tangents of constants[c] in
    // condition c, none where it is empty; a condition without any is left out unless
    // `everyCondition`, which runs it without tangents). On one thread condition by condition; on several, the
    // runs of all the conditions' combinations are spread over the threads (a refined condition's
    // finest run costs more than the other conditions together), each thread on a workspace of its
    // own, and summed as each condition's combination sums them: the same values to the bit.
    bool runConditions(const std::vector<std::vector<RateConstant>>* constants, std::vector<double>& values,
                       std::vector<std::vector<std::vector<double>>>* tangents, bool everyCondition = false);

    // The residuals with parameter j moved by `delta`, into `residuals`.
    bool moved(std::size_t j, double delta, ForwardModel::Workspace& workspace, double* residuals) const;

    bool tangentsGiveTheJacobian() const { return workspace_.carriesTangents() && !objective_.differencedDerivatives; }

    // The Jacobian's columns to form at the point (the held constant's is zero), each with its step;
    // for the tangents, per condition the constants the columns move there and each column's
    // tangent in it.
    struct Columns {
        std::vector<std::size_t> indices;
        std::vector<double> deltas;
        std::vector<std::vector<RateConstant>> constants;
        std::vector<std::vector<std::optional<std::size_t>>> tangentOf;
    };
    Columns columnsToForm();

    bool differences();

    // The columns from the tangents of the runs. Column j moves the model values by exp(delta) in its
    // constant, to first order v + delta s_j with s_j the tangent; the residuals at v +- delta s_j,
    // differenced as the runs were, are the chain rule through the likelihood's residuals (exact for
    // the Gaussian's, which are linear in v; to delta^2 for the counts'). The dispersion's column
    // moves no value and is differenced as before, with no run.
    bool columnsFromTangents(const Columns& all, const std::vector<std::vector<std::vector<double>>>& tangents);

    const Objective& objective_;
    ForwardModel::Workspace& workspace_;
    double relativeStep_;
    std::optional<int> held_;
    unsigned threads_;
    std::vector<ForwardModel::Workspace> workspaces_; // of the threads beyond the first
    std::size_t parameters_, residuals_, conditions_;
    std::vector<double> point_, values_, residualValues_, jacobian_;
    std::vector<RateValues> rates_;
    bool valid_ = false, hasJacobian_ = false, usable_ = false, jacobianUsable_ = false;
};

} // namespace flowchamber::fit
