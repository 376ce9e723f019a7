#include <flowchamber/fitting/fit.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>

#include <ceres/ceres.h>
#include <glog/logging.h>

#include <flowchamber/fitting/fit_error.hpp>
#include <flowchamber/kinetics/parallel.hpp>
#include <flowchamber/runconfig/run_config.hpp>

namespace flowchamber::fit {

namespace {

constexpr double z95 = 1.959963984540054;        // two-sided 95 % of the normal distribution
constexpr double chiSquare95 = 3.841458820694124; // 95 % of chi-square with one degree of freedom
constexpr double correlatedAbove = 0.95;
// How far a profile walks out before it calls a side open: a factor of 1e4 either way.
const double profileReach = std::log(1e4);

std::string shortNumber(double value) {
    std::ostringstream text;
    text.precision(4);
    text << value;
    return text.str();
}

// Everything a local fit reads and none writes.
struct Objective {
    const ForwardModel& model;
    const MeasurementSet& data;
    RateValues fixed;                  // the values of the constants that are not free
    std::vector<RateConstant> free;
    std::array<Bounds, rateConstantCount> bounds;
    Loss loss;
    double lossScale;

    RateValues ratesAt(const double* logs) const {
        RateValues rates = fixed;
        for (std::size_t k = 0; k < free.size(); ++k) rates[static_cast<std::size_t>(free[k])] = std::exp(logs[k]);
        return rates;
    }
    int parameterCount() const { return static_cast<int>(free.size()); }
    int residualCount() const { return static_cast<int>(data.rows.size()); }
};

// The weighted residuals of all measurements for the log constants of one parameter block. A forward
// run that fails (constants far beyond the stable range) tells the solver the step is not allowed.
class WeightedResiduals {
public:
    WeightedResiduals(const Objective& objective, ForwardModel::Workspace& workspace)
        : objective_(objective), workspace_(workspace), values_(objective.data.rows.size()) {}

    bool operator()(double const* const* parameters, double* residuals) const {
        const RateValues rates = objective_.ratesAt(parameters[0]);
        if (!objective_.model.evaluate(rates, workspace_, values_)) return false;
        for (std::size_t k = 0; k < values_.size(); ++k) {
            const Measurement& m = objective_.data.rows[k];
            residuals[k] = (values_[k] - m.density) / m.sd;
            if (!std::isfinite(residuals[k])) return false;
        }
        return true;
    }

private:
    const Objective& objective_;
    ForwardModel::Workspace& workspace_;
    mutable std::vector<double> values_;
};

ceres::LossFunction* lossFunctionOf(Loss loss, double scale) {
    switch (loss) {
    case Loss::none: return nullptr;
    case Loss::huber: return new ceres::HuberLoss(scale);
    case Loss::softL1: return new ceres::SoftLOneLoss(scale);
    case Loss::cauchy: return new ceres::CauchyLoss(scale);
    }
    return nullptr;
}

// All weighted residuals and their Jacobian (by Ceres' central differences) at one point, kept
// until the point changes: every measurement is a residual block of its own, so that a robust loss
// acts on each residual (Ceres applies a loss to a whole block), while the forward runs are made
// once per point for all of them.
class SharedEvaluation {
public:
    SharedEvaluation(const Objective& objective, ForwardModel::Workspace& workspace, double relativeStep)
        : parameters_(static_cast<std::size_t>(objective.parameterCount())),
          residuals_(static_cast<std::size_t>(objective.residualCount())),
          differences_(new WeightedResiduals(objective, workspace), ceres::TAKE_OWNERSHIP, optionsOf(relativeStep)) {
        differences_.AddParameterBlock(objective.parameterCount());
        differences_.SetNumResiduals(objective.residualCount());
        jacobian_.resize(parameters_ * residuals_);
    }

    // The residuals (and, if asked, the Jacobian, row by row) at `logs`; false when the model fails.
    bool at(const double* logs, bool withJacobian) {
        const bool samePoint = valid_ && std::equal(logs, logs + parameters_, point_.begin());
        if (samePoint && (hasJacobian_ || !withJacobian)) return usable_;
        point_.assign(logs, logs + parameters_);
        double* jacobians[] = {jacobian_.data()};
        values_.resize(residuals_);
        usable_ = differences_.Evaluate(&logs, values_.data(), withJacobian ? jacobians : nullptr);
        valid_ = true;
        hasJacobian_ = withJacobian;
        return usable_;
    }
    double residual(std::size_t k) const { return values_[k]; }
    const double* jacobianRow(std::size_t k) const { return jacobian_.data() + k * parameters_; }

private:
    static ceres::NumericDiffOptions optionsOf(double relativeStep) {
        ceres::NumericDiffOptions options;
        options.relative_step_size = relativeStep;
        return options;
    }

    std::size_t parameters_, residuals_;
    ceres::DynamicNumericDiffCostFunction<WeightedResiduals, ceres::CENTRAL> differences_;
    std::vector<double> point_, values_, jacobian_;
    bool valid_ = false, hasJacobian_ = false, usable_ = false;
};

// One measurement's weighted residual, read from the shared evaluation.
class MeasurementResidual final : public ceres::CostFunction {
public:
    MeasurementResidual(SharedEvaluation& shared, std::size_t k, int parameters) : shared_(shared), k_(k) {
        set_num_residuals(1);
        mutable_parameter_block_sizes()->push_back(parameters);
    }
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const bool withJacobian = jacobians != nullptr && jacobians[0] != nullptr;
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

// A Ceres problem over the log constants, optionally with one of them held where it is.
struct LogProblem {
    std::vector<double> logs;
    SharedEvaluation shared; // outlives the problem, whose cost functions read it
    ceres::Problem problem;

    LogProblem(const Objective& objective, ForwardModel::Workspace& workspace, std::vector<double> start,
               std::optional<int> held, double relativeStep)
        : logs(std::move(start)), shared(objective, workspace, relativeStep) {
        ceres::LossFunction* loss = lossFunctionOf(objective.loss, objective.lossScale); // shared by the blocks
        for (int k = 0; k < objective.residualCount(); ++k)
            problem.AddResidualBlock(new MeasurementResidual(shared, static_cast<std::size_t>(k), objective.parameterCount()),
                                     loss, logs.data());
        for (int k = 0; k < objective.parameterCount(); ++k) {
            const Bounds& b = objective.bounds[static_cast<std::size_t>(objective.free[static_cast<std::size_t>(k)])];
            if (b.lower > 0.0) problem.SetParameterLowerBound(logs.data(), k, std::log(b.lower));
            if (std::isfinite(b.upper)) problem.SetParameterUpperBound(logs.data(), k, std::log(b.upper));
        }
        if (held) problem.SetManifold(logs.data(), new ceres::SubsetManifold(objective.parameterCount(), {*held}));
    }

    // 2 x Ceres's cost: the sum of rho(r^2), the weighted RSS without a loss. Empty when the model fails.
    std::optional<double> cost() {
        double half = 0.0;
        if (!problem.Evaluate(ceres::Problem::EvaluateOptions(), &half, nullptr, nullptr, nullptr)) return std::nullopt;
        return 2.0 * half;
    }
};

struct LocalFit {
    std::vector<double> logs;
    double cost = std::numeric_limits<double>::infinity();
    bool usable = false;
    bool converged = false;
};

ceres::Solver::Options solverOptions() {
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = 100;
    options.function_tolerance = 1e-12;
    options.parameter_tolerance = 1e-12;
    options.gradient_tolerance = 1e-14;
    options.num_threads = 1; // the starts and profiles already fill the cores
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    return options;
}

LocalFit localFit(const Objective& objective, ForwardModel::Workspace& workspace, std::vector<double> start,
                  std::optional<int> held = std::nullopt, double relativeStep = 1e-6) {
    LogProblem p(objective, workspace, std::move(start), held, relativeStep);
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
    ceres::Solve(solverOptions(), &p.problem, &summary);
    fit.logs = p.logs;
    fit.usable = summary.termination_type != ceres::FAILURE && summary.IsSolutionUsable() &&
                 std::isfinite(summary.final_cost);
    fit.converged = summary.termination_type == ceres::CONVERGENCE;
    if (fit.usable) fit.cost = 2.0 * summary.final_cost;
    return fit;
}

// Runs task(index, workspace) for index = 0 ... count - 1 on the library's threads, each thread with
// integrators of its own. The first exception is passed on after every thread has stopped.
void inParallel(std::size_t count, unsigned wantedThreads, const ForwardModel& model, Engine engine,
                const std::function<void(std::size_t, ForwardModel::Workspace&)>& task) {
    const unsigned threads = threadCount(wantedThreads, count);
    std::vector<ForwardModel::Workspace> workspaces;
    for (unsigned t = 0; t < threads; ++t) workspaces.push_back(model.workspace(engine));
    parallelFor(count, threads, [&](unsigned thread, std::size_t k) { task(k, workspaces[thread]); });
}

// The starts in log space: the run's values first, then a Latin hypercube over the bounds (a factor
// of 100 either side of the run's value where a bound is open).
std::vector<std::vector<double>> startsOf(const FitSettings& settings) {
    const std::size_t p = settings.free.size();
    const int n = std::max(settings.starts, 1);
    std::vector<std::vector<double>> starts(static_cast<std::size_t>(n), std::vector<double>(p));
    std::mt19937_64 random(settings.seed);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    for (std::size_t k = 0; k < p; ++k) {
        const RateConstant r = settings.free[k];
        const double start = std::log(rateValue(settings.run.rates, r));
        const Bounds& b = settings.bounds[static_cast<std::size_t>(r)];
        const double lo = b.lower > 0.0 ? std::log(b.lower) : start - std::log(100.0);
        const double hi = std::isfinite(b.upper) ? std::log(b.upper) : start + std::log(100.0);
        starts[0][k] = start;
        std::vector<int> strata(static_cast<std::size_t>(n - 1));
        std::iota(strata.begin(), strata.end(), 0);
        std::shuffle(strata.begin(), strata.end(), random);
        for (int s = 1; s < n; ++s) {
            const double u = (strata[static_cast<std::size_t>(s - 1)] + within(random)) / static_cast<double>(n - 1);
            starts[static_cast<std::size_t>(s)][k] = lo + u * (hi - lo);
        }
    }
    return starts;
}

void checkSettings(const FitSettings& settings, const MeasurementSet& data) {
    if (settings.free.empty()) throw FitError("no free constant: name at least one in [fit] free");
    for (std::size_t k = 0; k < settings.free.size(); ++k) {
        const RateConstant r = settings.free[k];
        const std::string key(keyOf(r));
        if (std::count(settings.free.begin(), settings.free.end(), r) > 1)
            throw FitError(key + " is named twice in [fit] free; name it once");
        const Bounds& b = settings.bounds[static_cast<std::size_t>(r)];
        if (!(b.lower >= 0.0) || !(b.upper > b.lower) || std::isnan(b.upper))
            throw FitError("the bounds of " + key + " must satisfy 0 <= lower < upper (they are " + shortNumber(b.lower) +
                           ", " + shortNumber(b.upper) + ")");
        const double start = rateValue(settings.run.rates, r);
        if (!(start > 0.0) || !std::isfinite(start))
            throw FitError("the start of " + key + " in [rates] is " + shortNumber(start) +
                           "; a free constant is fitted on a log scale and must start above 0");
        if (start < b.lower || start > b.upper)
            throw FitError("the start of " + key + " in [rates], " + shortNumber(start) + ", lies outside its bounds [" +
                           shortNumber(b.lower) + ", " + shortNumber(b.upper) + "]");
    }
    if (data.rows.size() <= settings.free.size())
        throw FitError(data.source + " holds " + std::to_string(data.rows.size()) + " measurements for " +
                       std::to_string(settings.free.size()) +
                       " free constants; a fit needs more measurements than free constants");
}

// How far the fitted values move between two sets of model values: each value against itself,
// with a floor of a thousandth of the largest (so that values near zero do not dominate). A report
// on the fit, not the rule that settles the exchanges.
double fittedValuesChange(const std::vector<double>& a, const std::vector<double>& b) {
    double scale = 0.0;
    for (const double v : a) scale = std::max(scale, std::abs(v));
    if (scale == 0.0) scale = 1.0;
    double change = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double d = std::abs(a[k] - b[k]) / std::max(std::abs(a[k]), 1e-3 * scale);
        change = std::max(change, std::isfinite(d) ? d : std::numeric_limits<double>::infinity());
    }
    return change;
}

std::optional<std::vector<double>> valuesWith(const Conditions& run, const MeasurementSet& data, int steps,
                                              const RateValues& rates) {
    const ForwardModel model(run, data, steps);
    ForwardModel::Workspace workspace = model.workspace(Engine::exact);
    std::vector<double> values(data.rows.size());
    if (!model.evaluate(rates, workspace, values)) return std::nullopt;
    return values;
}

// One side of the profile of free constant `j`: from the best fit outward (direction -1 or +1) until
// the cost rises by `threshold`, then the crossing refined by secant steps on sqrt(rise), which is
// close to linear in the log constant.
struct ProfileSide {
    std::vector<ProfilePoint> points;
    std::optional<double> crossing; // log constant
    std::string openBecause;
};

ProfileSide profileSide(const Objective& objective, ForwardModel::Workspace& workspace, const LocalFit& best, int j,
                        int direction, double threshold, double logStep) {
    ProfileSide side;
    const double centre = best.logs[static_cast<std::size_t>(j)];
    const Bounds& b = objective.bounds[static_cast<std::size_t>(objective.free[static_cast<std::size_t>(j)])];
    const double bound = direction < 0 ? (b.lower > 0.0 ? std::log(b.lower) : -INFINITY)
                                       : (std::isfinite(b.upper) ? std::log(b.upper) : INFINITY);
    const double reach = direction < 0 ? std::max(bound, centre - profileReach) : std::min(bound, centre + profileReach);
    auto fitAt = [&](double value, const std::vector<double>& from) {
        std::vector<double> start = from;
        start[static_cast<std::size_t>(j)] = value;
        return localFit(objective, workspace, start, j);
    };
    double step = logStep;
    double previousValue = centre;
    double previousRise = 0.0;
    std::vector<double> previousLogs = best.logs;
    for (int k = 0; k < 60; ++k) {
        double value = previousValue + direction * step;
        const bool last = direction < 0 ? value <= reach : value >= reach;
        if (last) value = reach;
        const LocalFit fit = fitAt(value, previousLogs);
        if (!fit.usable) {
            side.openBecause = "the model fails at " + shortNumber(std::exp(value));
            return side;
        }
        side.points.push_back(ProfilePoint{std::exp(value), fit.cost});
        const double rise = fit.cost - best.cost;
        if (rise >= threshold) {
            // Bracketed between previousValue and value: secant steps on sqrt(rise).
            double lo = previousValue, loRoot = std::sqrt(std::max(previousRise, 0.0));
            double hi = value, hiRoot = std::sqrt(rise);
            std::vector<double> loLogs = previousLogs;
            const double target = std::sqrt(threshold);
            double crossing = hi;
            for (int refine = 0; refine < 4; ++refine) {
                crossing = lo + (target - loRoot) * (hi - lo) / (hiRoot - loRoot);
                if (!std::isfinite(crossing)) break;
                const LocalFit at = fitAt(crossing, loLogs);
                if (!at.usable) break;
                side.points.push_back(ProfilePoint{std::exp(crossing), at.cost});
                const double root = std::sqrt(std::max(at.cost - best.cost, 0.0));
                if (std::abs(root - target) < 1e-4 * target) break;
                if (root < target) {
                    lo = crossing;
                    loRoot = root;
                    loLogs = at.logs;
                } else {
                    hi = crossing;
                    hiRoot = root;
                }
            }
            side.crossing = crossing;
            return side;
        }
        if (last) {
            side.openBecause = std::isfinite(bound) && reach == bound ? "the profile stays low up to the bound " +
                                                                           shortNumber(std::exp(bound))
                                                                     : "the profile stays low up to " +
                                                                           shortNumber(std::exp(reach)) +
                                                                           " (a factor of 1e4 from the estimate)";
            return side;
        }
        // Take longer steps while the profile is still far below the threshold.
        if (rise < 0.25 * threshold) step *= 2.0;
        previousValue = value;
        previousRise = rise;
        previousLogs = fit.logs;
    }
    side.openBecause = "the profile did not reach the threshold";
    return side;
}

// The steps of a fit, in the order fitMeasurements takes them.

std::string couplingFlag(const CouplingChoice& choice) {
    if (!choice.ok)
        return "coupling steps not converged: the model run at the start fails with max_coupling_steps = " +
               std::to_string(choice.steps) + " exchanges per time step";
    return "coupling steps not converged: the model values at the start still change by " + shortNumber(choice.change) +
           " (relative) at max_coupling_steps = " + std::to_string(choice.steps) +
           "; raise it or loosen coupling_tolerance";
}

// Local fits from the run's values and from starts spread over the bounds, on all cores; the best.
LocalFit fitFromStarts(const FitSettings& settings, const Objective& objective, FitResult& result) {
    const std::vector<std::vector<double>> starts = startsOf(settings);
    std::vector<LocalFit> fits(starts.size());
    inParallel(starts.size(), settings.threads, objective.model, Engine::exact,
               [&](std::size_t k, ForwardModel::Workspace& workspace) {
                   fits[k] = localFit(objective, workspace, starts[k]);
               });
    result.starts = static_cast<int>(starts.size());
    const auto best = std::min_element(fits.begin(), fits.end(),
                                       [](const LocalFit& a, const LocalFit& b) { return a.cost < b.cost; });
    if (best == fits.end() || !best->usable)
        throw FitError("no start led to a model run that holds: every forward run failed; start the free constants "
                       "within the stable ranges (see the README's Limits)");
    result.converged = best->converged;
    for (const LocalFit& f : fits) {
        if (!f.usable) ++result.failedStarts;
        else if (f.cost - best->cost <= 1e-6 * std::max(best->cost, 1e-300)) ++result.startsAtBest;
    }
    return *best;
}

// The model values at the best fit, what is wrong with them, how much doubling the exchanges
// changes them, the residuals and the goodness of fit.
void valuesAtBest(const FitSettings& settings, const Objective& objective, const LocalFit& best,
                  ForwardModel::Workspace& workspace, FitResult& result) {
    const MeasurementSet& data = objective.data;
    const RateValues bestRates = objective.ratesAt(best.logs.data());
    result.fitted.assign(data.rows.size(), 0.0);
    ValueChecks checks;
    if (!objective.model.evaluate(bestRates, workspace, result.fitted, &checks))
        throw FitError("the model run with the best constants failed when run again; fit with fixed coupling_steps");
    if (checks.notFinite > 0)
        result.flags.push_back(std::to_string(checks.notFinite) + " model densities are not finite numbers");
    if (checks.lowestDensity < -1e-6 * checks.largestDensity)
        result.flags.push_back("model densities go negative (down to " + shortNumber(checks.lowestDensity) +
                               " cells/cm^2 along the chamber at a measured time)");
    const std::optional<std::vector<double>> finer = valuesWith(settings.run, data, 2 * result.couplingSteps, bestRates);
    result.couplingChange = finer ? fittedValuesChange(*finer, result.fitted) : std::numeric_limits<double>::infinity();

    result.residuals.resize(data.rows.size());
    result.weightedRss = 0.0;
    for (std::size_t k = 0; k < data.rows.size(); ++k) {
        result.residuals[k] = (result.fitted[k] - data.rows[k].density) / data.rows[k].sd;
        result.weightedRss += result.residuals[k] * result.residuals[k];
    }
    result.cost = best.cost;
    result.dof = static_cast<int>(data.rows.size()) - objective.parameterCount();
    result.reducedChiSquare = result.weightedRss / result.dof;
    // Under equal weights the scatter of the measurements is known only from the residuals.
    result.varianceScale = data.weighting == Weighting::equal ? result.reducedChiSquare : 1.0;
}

// Covariance of the log constants from the Jacobian at the best fit, by SVD, so that a
// rank-deficient Jacobian is reported instead of inverted; the correlations, the correlated pairs,
// and the standard errors and Wald intervals it gives. Returns the covariance, row by row.
std::vector<double> covarianceAtBest(const FitSettings& settings, const Objective& objective, const LocalFit& best,
                                     ForwardModel::Workspace& workspace, FitResult& result) {
    const std::size_t p = settings.free.size();
    std::vector<double> covariance(p * p, std::numeric_limits<double>::quiet_NaN());
    {
        LogProblem at(objective, workspace, best.logs, std::nullopt, 1e-6);
        ceres::Covariance::Options options;
        options.algorithm_type = ceres::DENSE_SVD;
        options.null_space_rank = 0;
        const std::vector<std::pair<const double*, const double*>> block = {{at.logs.data(), at.logs.data()}};
        ceres::Covariance full(options);
        if (full.Compute(block, &at.problem)) {
            full.GetCovarianceBlock(at.logs.data(), at.logs.data(), covariance.data());
        } else {
            result.covarianceRankDeficient = true;
            options.null_space_rank = -1;
            ceres::Covariance pseudo(options);
            if (pseudo.Compute(block, &at.problem))
                pseudo.GetCovarianceBlock(at.logs.data(), at.logs.data(), covariance.data());
        }
        for (double& c : covariance) c *= result.varianceScale;
    }
    result.correlation.assign(p * p, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = 0; b < p; ++b) {
            const double r = covariance[a * p + b] / std::sqrt(covariance[a * p + a] * covariance[b * p + b]);
            if (std::isfinite(r)) result.correlation[a * p + b] = r;
            if (b > a && std::isfinite(r) && std::abs(r) > correlatedAbove)
                result.correlated.push_back(CorrelatedPair{settings.free[a], settings.free[b], r});
        }

    result.parameters.resize(p);
    for (std::size_t k = 0; k < p; ++k) {
        ParameterResult& out = result.parameters[k];
        out.constant = settings.free[k];
        out.estimate = std::exp(best.logs[k]);
        const double variance = covariance[k * p + k];
        if (std::isfinite(variance) && variance > 0.0) {
            const double se = std::sqrt(variance);
            out.stdError = out.estimate * se; // delta method: d theta = theta d log theta
            out.waldLower = out.estimate * std::exp(-z95 * se);
            out.waldUpper = out.estimate * std::exp(z95 * se);
        }
    }
    return covariance;
}

// A constant with an open profile keeps no standard error when the Jacobian is rank-deficient: the
// pseudo-inverse leaves the covariance of the constants that the data pin down only.
void dropStandardError(ParameterResult& out) {
    out.stdError.reset();
    out.waldLower.reset();
    out.waldUpper.reset();
}

// Profile likelihood: each free constant held at values away from the estimate, the others fitted
// again; both sides of every constant in parallel. The intervals, identifiability and the notes.
void profileIntervals(const FitSettings& settings, const Objective& objective, const LocalFit& best,
                      const std::vector<double>& covariance, FitResult& result) {
    const std::size_t p = settings.free.size();
    const double threshold = chiSquare95 * result.varianceScale;
    std::vector<ProfileSide> sides(2 * p);
    inParallel(2 * p, settings.threads, objective.model, Engine::exact, [&](std::size_t task, ForwardModel::Workspace& ws) {
        const int j = static_cast<int>(task / 2);
        const double variance = covariance[static_cast<std::size_t>(j) * p + static_cast<std::size_t>(j)];
        const double se = std::isfinite(variance) && variance > 0.0 ? std::sqrt(variance) : 0.1;
        const double step = std::clamp(0.5 * se, 1e-4, 0.5);
        sides[task] = profileSide(objective, ws, best, j, task % 2 == 0 ? -1 : 1, threshold, step);
    });
    for (std::size_t k = 0; k < p; ++k) {
        ParameterResult& out = result.parameters[k];
        const ProfileSide& lower = sides[2 * k];
        const ProfileSide& upper = sides[2 * k + 1];
        out.profile = lower.points;
        out.profile.push_back(ProfilePoint{out.estimate, best.cost});
        out.profile.insert(out.profile.end(), upper.points.begin(), upper.points.end());
        std::sort(out.profile.begin(), out.profile.end(),
                  [](const ProfilePoint& a, const ProfilePoint& b) { return a.value < b.value; });
        if (lower.crossing) out.profileLower = std::exp(*lower.crossing);
        if (upper.crossing) out.profileUpper = std::exp(*upper.crossing);
        if (result.covarianceRankDeficient && !(out.profileLower && out.profileUpper)) dropStandardError(out);
        out.identifiable = out.profileLower && out.profileUpper && out.stdError;
        if (!lower.crossing && !upper.crossing) {
            out.note = "flat profile: the data do not pin it down (" + lower.openBecause + "; " + upper.openBecause + ")";
        } else if (!lower.crossing) {
            out.note = "open below: " + lower.openBecause;
        } else if (!upper.crossing) {
            out.note = "open above: " + upper.openBecause;
        } else if (!out.stdError) {
            out.note = "the Jacobian is rank-deficient";
        }
    }
}

// Without profiles, a constant is identifiable when the covariance gives it a standard error.
void covarianceOnlyIntervals(FitResult& result) {
    for (ParameterResult& out : result.parameters) {
        if (result.covarianceRankDeficient) dropStandardError(out);
        out.identifiable = out.stdError.has_value();
        if (!out.identifiable) out.note = "the Jacobian is rank-deficient";
    }
}

void noteCorrelatedPairs(FitResult& result) {
    for (const CorrelatedPair& pair : result.correlated) {
        for (ParameterResult& out : result.parameters)
            if (out.constant == pair.first || out.constant == pair.second) {
                const std::string text = "strongly correlated with " +
                                         std::string(keyOf(out.constant == pair.first ? pair.second : pair.first)) +
                                         " (r = " + shortNumber(pair.correlation) + ")";
                out.note = out.note.empty() ? text : out.note + "; " + text;
            }
    }
}

// The check with the dialogue program's integrator: a local refit from the estimate with IDA.
IdaCheck idaCheck(const Objective& objective, const LocalFit& best, const FitResult& result) {
    ForwardModel::Workspace ida = objective.model.workspace(Engine::ida);
    // IDA's values carry its tolerance, so the difference quotients need a longer step.
    const LocalFit refit = localFit(objective, ida, best.logs, std::nullopt, 1e-4);
    IdaCheck check;
    for (std::size_t k = 0; k < result.parameters.size(); ++k) {
        const double estimate = std::exp(refit.logs[k]);
        check.estimates.push_back(estimate);
        const double exact = result.parameters[k].estimate;
        check.largestRelativeDifference = std::max(check.largestRelativeDifference, std::abs(estimate - exact) / std::abs(exact));
    }
    if (!refit.usable) check.largestRelativeDifference = std::numeric_limits<double>::infinity();
    return check;
}

} // namespace

void quietSolverLog() { FLAGS_minloglevel = google::GLOG_FATAL; }

CouplingChoice chooseCouplingSteps(const Conditions& run, const MeasurementSet& data, double tolerance, int largest) {
    // The library's rule for "auto", on the model values at the measurements, each state against
    // its own largest value: measured at the times, positions and states of a sweep's rows, the
    // choice is the sweep's.
    const RateValues rates = rateValuesOf(run.rates);
    return settleCouplingSteps(SettleRule{tolerance, largest}, [&](std::int32_t steps, StateValues& values) {
        for (std::vector<double>& state : values) state.clear();
        const std::optional<std::vector<double>> atMeasurements = valuesWith(run, data, steps, rates);
        if (!atMeasurements) return false;
        for (std::size_t k = 0; k < data.rows.size(); ++k)
            values[static_cast<std::size_t>(data.rows[k].state)].push_back((*atMeasurements)[k]);
        return true;
    });
}

FitResult fitMeasurements(const FitSettings& settings, const MeasurementSet& data) {
    checkSettings(settings, data);
    FitResult result;
    result.weighting = data.weighting;
    // The exchanges per time step, fixed by the run or settled at the start by the library's rule,
    // and kept for the whole fit so that the objective stays smooth.
    if (settings.couplingSteps) {
        result.couplingSteps = std::max(*settings.couplingSteps, 1);
    } else {
        const CouplingChoice choice =
            chooseCouplingSteps(settings.run, data, settings.couplingTolerance, settings.maxCouplingSteps);
        result.couplingSteps = choice.steps;
        result.couplingChosen = true;
        if (!choice.settled) result.flags.push_back(couplingFlag(choice));
    }

    const ForwardModel model(settings.run, data, result.couplingSteps);
    const Objective objective{model,         data,          rateValuesOf(settings.run.rates), settings.free,
                              settings.bounds, settings.loss, settings.lossScale};
    const LocalFit best = fitFromStarts(settings, objective, result);
    ForwardModel::Workspace workspace = model.workspace(Engine::exact);
    valuesAtBest(settings, objective, best, workspace, result);
    const std::vector<double> covariance = covarianceAtBest(settings, objective, best, workspace, result);
    if (settings.profiles) profileIntervals(settings, objective, best, covariance, result);
    else covarianceOnlyIntervals(result);
    noteCorrelatedPairs(result);
    if (settings.checkWithIda) result.idaCheck = idaCheck(objective, best, result);
    result.forwardRuns = model.forwardRuns();
    return result;
}

} // namespace flowchamber::fit
