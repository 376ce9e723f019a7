#include <flowchamber/fitting/fit.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <tuple>

#include <boost/math/special_functions/gamma.hpp>
#include <ceres/ceres.h>

#include <flowchamber/fitting/fit_error.hpp>
#include <flowchamber/fitting/information.hpp>
#include <flowchamber/fitting/results.hpp>
#include <flowchamber/model/stability_numbers.hpp>
#include <flowchamber/model/time_stepping.hpp>

#include "collapse.hpp"
#include "fit_refinement.hpp"
#include "fit_text.hpp"
#include "grid_error.hpp"
#include "likelihoods.hpp"
#include "log_problem.hpp"
#include "profiles.hpp"
#include "shared_evaluation.hpp"
#include "start_clusters.hpp"

namespace flowchamber::fit {

namespace {

// A fit takes these steps, in this order (fitOnce):
//   parametersOf          the fitted parameters: each free constant, shared or per flow condition,
//                         and the dispersion
//   checkSettings         what the measurements cannot carry, refused in one line
//   FitModel              the model of the starts: the dialogue's grid and exchanges where the
//                         refinement is automatic
//   fitFromStarts         local fits from starts spread over the bounds, grouped by their minimum
//   refitAtTheRefinement  fitted again from the best start with the refinement that settles there
//   keepRefinement        the grid and exchanges behind the fitted values
//   valuesAtBest          the model values, their flags, the residuals and the likelihood there
//   covarianceAtBest      the covariance, correlations, standard errors and Wald intervals
//   intervalsAtBest       the profiles (or the covariance alone) and identifiability
//   noteCorrelatedPairs   the strongly correlated constants named in each other's notes
//   fixedRefinementError  with a fixed grid or exchanges, how far refining them would move the values
//   idaCheck              the refit with IDA, when asked
//   judgeFit              the status and its reason, and the warnings
//   countRuns             the forward runs the fit took
// What the steps stand on has files of their own: the likelihoods (likelihoods.hpp), the objective
// and the shared evaluation of the residuals (shared_evaluation.hpp), the log problem and a local
// fit on it (log_problem.hpp), the profiles (profiles.hpp) and the refinement settled at the fit's
// constants (fit_refinement.hpp).

constexpr double correlatedAbove = 0.95;

// The parameters of a fit: each free constant once, or once per flow condition; the dispersion last.
std::vector<FitParameter> parametersOf(const FitSettings& settings, const MeasurementSet& data, Likelihood likelihood) {
    std::vector<FitParameter> parameters;
    for (const RateConstant r : settings.free) {
        const Bounds& b = settings.bounds[static_cast<std::size_t>(r)];
        if (std::find(settings.perCondition.begin(), settings.perCondition.end(), r) == settings.perCondition.end()) {
            parameters.push_back(FitParameter{r, std::nullopt, false, b});
        } else {
            for (std::size_t c = 0; c < data.conditions.size(); ++c) parameters.push_back(FitParameter{r, c, false, b});
        }
    }
    if (likelihood == Likelihood::negativeBinomial)
        parameters.push_back(FitParameter{RateConstant::fr, std::nullopt, true, Bounds{smallestDispersion, largestDispersion}});
    return parameters;
}

void checkSettings(const FitSettings& settings, const MeasurementSet& data, Likelihood likelihood,
                   std::size_t parameterCount) {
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
    for (const RateConstant r : settings.perCondition)
        if (std::find(settings.free.begin(), settings.free.end(), r) == settings.free.end())
            throw FitError(std::string(keyOf(r)) + " is in per_condition but not free; name it in free too");
    if (!settings.perCondition.empty() && data.conditions.size() < 2)
        throw FitError("per_condition needs measurements at two or more flow conditions, and " + data.source +
                       " has one; give each row its flow (e.g. a shear_stress_dyn_per_cm2 column) or leave "
                       "per_condition out");
    const bool counts = likelihood == Likelihood::poisson || likelihood == Likelihood::negativeBinomial;
    const std::string asked = "likelihood = \"" + std::string(likelihoodToString(likelihood)) + "\"";
    if (counts && !data.hasCounts())
        throw FitError(asked + " needs counts, and " + data.source +
                       " gives densities; give count and area_mm2 columns, or use likelihood = \"gaussian\"");
    if (counts && data.weighting == Weighting::givenSd)
        throw FitError(asked + " takes the scatter of the counts from the likelihood, and " + data.source +
                       " states an sd_cells_per_cm2; leave that column out, or use likelihood = \"gaussian\"");
    if (counts && settings.loss != Loss::none)
        throw FitError("a robust loss applies to the Gaussian likelihood only; leave loss out with " + asked);
    if (data.rows.size() <= parameterCount)
        throw FitError(data.source + " holds " + std::to_string(data.rows.size()) + " measurements for " +
                       std::to_string(parameterCount) +
                       " fitted parameters; a fit needs more measurements than fitted parameters");
}

// The forward model a fit runs and its objective, which reads it; both replaced when the refinement
// at the estimate asks for other runs, the runs of the models replaced kept for the fit's count.
class FitModel {
public:
    // The model of the starts: the dialogue's where the refinement is automatic (11 points for an
    // automatic grid, one exchange per time step for automatic exchanges; what the config fixes
    // stays fixed). The starts are most of a fit's runs, and finding the basin of the best fit needs
    // neither the fine grids nor the exchanges refined. Kept for each local fit so that the objective
    // stays smooth. The best start is then fitted again with the refinement that settles at it,
    // until that no longer changes.
    FitModel(const FitSettings& settings, const MeasurementSet& data, std::vector<FitParameter> parameters,
             Likelihood likelihood, const Refinement& refinement)
        : settings_(settings), data_(data), parameters_(std::move(parameters)), likelihood_(likelihood) {
        const std::vector<RateValues> startRates(data.conditions.size(), rateValuesOf(settings.run.rates));
        Refinement startRefinement = refinement;
        if (refinement.automaticGrid) {
            startRefinement.automaticGrid = false;
            startRefinement.gridPoints = dialogueGridPoints;
        }
        if (refinement.automaticCoupling) {
            startRefinement.automaticCoupling = false;
            startRefinement.couplingSteps = 1;
        }
        choice = settleAt(startRefinement, settings.run, data, startRates, settings.threads);
        use(choice.combinations());
    }

    // The model with these runs for each flow condition, and its objective.
    void use(std::vector<Combination> runs) {
        if (model_) {
            earlierForwardRuns_ += model_->forwardRuns();
            earlierTangentRuns_ += model_->tangentRuns();
        }
        combinations = std::move(runs);
        objective_.reset();
        model_ = std::make_unique<ForwardModel>(settings_.run, data_, combinations);
        objective_.emplace(Objective{*model_, data_, rateValuesOf(settings_.run.rates), parameters_, likelihood_,
                                     settings_.loss, settings_.lossScale, settings_.maxIterations,
                                     settings_.differencedDerivatives});
    }

    const ForwardModel& model() const { return *model_; }
    const Objective& objective() const { return *objective_; }
    std::size_t forwardRuns() const { return earlierForwardRuns_ + model_->forwardRuns(); }
    std::size_t tangentRuns() const { return earlierTangentRuns_ + model_->tangentRuns(); }

    std::vector<Combination> combinations; // the runs the model makes, per flow condition
    FitRefinement choice;                  // the refinement last settled

private:
    const FitSettings& settings_;
    const MeasurementSet& data_;
    std::vector<FitParameter> parameters_;
    Likelihood likelihood_;
    std::unique_ptr<ForwardModel> model_;
    std::optional<Objective> objective_; // reads *model_
    std::size_t earlierForwardRuns_ = 0, earlierTangentRuns_ = 0;
};

// The start of each parameter in log space, and the range its starts are spread over: the run's
// value, and the bounds (a factor of 100 either side of the run's value where a bound is open); the
// dispersion from 0.1, over 1e-3 ... 10.
struct StartRange {
    double start, lo, hi;
};
StartRange startRangeOf(const FitSettings& settings, const FitParameter& p) {
    if (p.dispersion) return {std::log(0.1), std::log(1e-3), std::log(10.0)};
    const double start = std::log(rateValue(settings.run.rates, p.constant));
    const Bounds& b = p.bounds;
    return {start, b.lower > 0.0 ? std::log(b.lower) : start - std::log(100.0),
            std::isfinite(b.upper) ? std::log(b.upper) : start + std::log(100.0)};
}

// The starts in log space: the run's values first, then a Latin hypercube over the ranges.
std::vector<std::vector<double>> startsOf(const FitSettings& settings, const std::vector<FitParameter>& parameters) {
    const std::size_t p = parameters.size();
    const int n = std::max(settings.starts, 1);
    std::vector<std::vector<double>> starts(static_cast<std::size_t>(n), std::vector<double>(p));
    std::mt19937_64 random(settings.seed);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    for (std::size_t k = 0; k < p; ++k) {
        const StartRange range = startRangeOf(settings, parameters[k]);
        starts[0][k] = range.start;
        std::vector<int> strata(static_cast<std::size_t>(n - 1));
        std::iota(strata.begin(), strata.end(), 0);
        std::shuffle(strata.begin(), strata.end(), random);
        for (int s = 1; s < n; ++s) {
            const double u = (strata[static_cast<std::size_t>(s - 1)] + within(random)) / static_cast<double>(n - 1);
            starts[static_cast<std::size_t>(s)][k] = range.lo + u * (range.hi - range.lo);
        }
    }
    return starts;
}

// The starts' first descent stops at a step that gains less than this share of the cost: by then
// a start is within a few thousandths of its minimum in every log constant (measured on the README's
// fit), and the last steps to the solver's 1e-12 are a third of its iterations.
constexpr double descentFunctionTolerance = 1e-4;
// Ends of the descents closer than this in every log constant (2 % in every constant) lead to the
// same minimum; two minima that close could not be told apart by any measurement anyway.
constexpr double startClusterRadius = 0.02;

// When the model runs at `logs` hold but the likelihood of a measurement is no number there (an
// sd so small that its residual overflows), the line that says which and what to do; a fit that
// fails from every start would otherwise blame the model runs.
std::optional<std::string> likelihoodFailsAt(const Objective& objective, const std::vector<double>& logs) {
    ForwardModel::Workspace workspace = objective.model.workspace(Engine::exact);
    std::vector<double> values(objective.data.rows.size(), 0.0);
    const std::vector<RateValues> rates = objective.ratesAt(logs.data());
    if (!objective.model.evaluate(std::span<const RateValues>(rates), workspace, values)) return std::nullopt;
    std::vector<double> residuals(static_cast<std::size_t>(objective.residualCount()), 0.0);
    if (objective.residualsOf(values, objective.dispersionAt(logs.data()), residuals.data())) return std::nullopt;
    const std::size_t n = objective.data.rows.size();
    for (std::size_t k = 0; k < residuals.size(); ++k) {
        if (std::isfinite(residuals[k])) continue;
        const Measurement& m = objective.data.rows[k % n];
        return objective.data.source + " line " + std::to_string(m.line) +
               ": the likelihood cannot be evaluated there (its residual is not a finite number with the model at " +
               shortNumber(values[k % n]) + " cells/cm^2, the measurement at " + shortNumber(m.density) +
               " and its sd " + shortNumber(m.sd) +
               "); give sds in cells/cm^2 of the size of the measurements' scatter";
    }
    return std::nullopt;
}

// Local fits from the run's values and from starts spread over the bounds, on all cores; the best.
// Most starts end in the same minimum, so polishing each of them to the full tolerance is wasted:
// every start descends to the looser tolerance above, the ends are grouped by the minimum they lead
// to (clusterDescentEnds), and only the lowest end of each group is fitted on, with what is left of
// its iterations. Each group's other starts count as having ended where their leader did. The
// grouping depends on the ends alone, so the fit is the same on any number of threads.
LocalFit fitFromStarts(const FitSettings& settings, const Objective& objective, FitResult& result) {
    const std::vector<std::vector<double>> starts = startsOf(settings, objective.parameters);
    const LocalStop descent{settings.clusterStarts ? descentFunctionTolerance : LocalStop{}.functionTolerance, std::nullopt};
    std::vector<LocalFit> fits(starts.size());
    inParallel(starts.size(), settings.threads, objective.model, Engine::exact,
               [&](std::size_t k, ForwardModel::Workspace& workspace) {
                   fits[k] = localFit(objective, workspace, starts[k], std::nullopt, 1e-6, 1, descent);
               });
    result.starts = static_cast<int>(starts.size());
    std::vector<std::size_t> leaderOf(fits.size());
    std::iota(leaderOf.begin(), leaderOf.end(), std::size_t{0});
    if (settings.clusterStarts) {
        std::vector<DescentEnd> ends(fits.size());
        for (std::size_t k = 0; k < fits.size(); ++k)
            ends[k] = {fits[k].logs, fits[k].usable ? fits[k].cost : std::numeric_limits<double>::infinity()};
        leaderOf = clusterDescentEnds(ends, startClusterRadius);
        std::vector<std::size_t> leaders;
        for (std::size_t k = 0; k < fits.size(); ++k)
            if (leaderOf[k] == k && objective.maxIterations - fits[k].iterations > 0) leaders.push_back(k);
        inParallel(leaders.size(), settings.threads, objective.model, Engine::exact,
                   [&](std::size_t j, ForwardModel::Workspace& workspace) {
                       LocalFit& leader = fits[leaders[j]];
                       LocalFit polished = localFit(objective, workspace, leader.logs, std::nullopt, 1e-6, 1,
                                                    LocalStop{LocalStop{}.functionTolerance,
                                                              objective.maxIterations - leader.iterations});
                       polished.iterations += leader.iterations;
                       // The solver never goes uphill; a polish that fails keeps the descent's end.
                       if (polished.usable && polished.cost <= leader.cost) leader = polished;
                   });
    }
    const auto best = std::min_element(fits.begin(), fits.end(),
                                       [](const LocalFit& a, const LocalFit& b) { return a.cost < b.cost; });
    if (best == fits.end() || !best->usable) {
        if (const std::optional<std::string> why = likelihoodFailsAt(objective, starts.front())) throw FitError(*why);
        throw FitError("no start led to a model run that holds: every forward run failed; start the free constants "
                       "within the stable ranges (see the README's Limits)");
    }
    result.converged = best->converged;
    for (std::size_t k = 0; k < fits.size(); ++k) {
        if (leaderOf[k] == noCluster || !fits[k].usable) {
            ++result.failedStarts;
            continue;
        }
        const LocalFit& end = fits[leaderOf[k]];
        if (end.cost - best->cost <= 1e-6 * std::max(std::abs(best->cost), 1e-300)) ++result.startsAtBest;
    }
    return *best;
}

// The log parameters with each constant that collapsed toward 0 from its start (collapse.hpp) put
// back at its start; none when none collapsed.
std::optional<std::vector<double>> collapsedRestored(const FitSettings& settings, const Objective& objective,
                                                     const std::vector<double>& logs) {
    std::vector<double> restored = logs;
    bool any = false;
    for (std::size_t k = 0; k < logs.size(); ++k) {
        const FitParameter& p = objective.parameters[k];
        const double start = startRangeOf(settings, p).start;
        if (p.dispersion || !collapsedBelow(logs[k], start, p.bounds)) continue;
        restored[k] = start;
        any = true;
    }
    return any ? std::optional<std::vector<double>>(restored) : std::nullopt;
}

// Where the refinement is automatic, it is settled again at the best fit for each flow condition;
// when it asks for other runs than the fit was made with, the fit is made again from the estimate
// with them, up to three times. The reason the refinement is not settled, if it is not.
std::optional<std::string> refitAtTheRefinement(const FitSettings& settings, const MeasurementSet& data,
                                                const Refinement& refinement, FitModel& fit, LocalFit& best,
                                                FitResult& result) {
    if (!refinement.automaticGrid && !refinement.automaticCoupling) return std::nullopt;
    for (int round = 0;; ++round) {
        fit.choice = settleAt(refinement, settings.run, data, fit.objective().ratesAt(best.logs.data()), settings.threads);
        const FitRefinement& choice = fit.choice;
        if (choice.combinations() == fit.combinations)
            return choice.settled() ? std::nullopt : std::optional<std::string>(unsettledReason(choice, refinement));
        if (round == 3)
            return "the refinement of the model kept changing as the fit was redone with it (now " +
                   std::to_string(choice.finestGrid()) + " grid points, " + std::to_string(choice.mostExchanges()) +
                   " exchanges per time step); fix grid_points and coupling_steps in [run]";
        // The estimate asks for another refinement than the start: fitted again from it with that one.
        fit.use(choice.combinations());
        ForwardModel::Workspace workspace = fit.model().workspace(Engine::exact);
        LocalFit refit = localFit(fit.objective(), workspace, best.logs, std::nullopt, 1e-6, settings.threads);
        // A constant the model of the starts let collapse toward 0 stays there in any refit from the
        // estimate (collapse.hpp), though the refined model may want it back at the size of its
        // start: fitted again with each collapsed constant restored to its start, the lower kept.
        if (const std::optional<std::vector<double>> restored = collapsedRestored(settings, fit.objective(), best.logs)) {
            const LocalFit again = localFit(fit.objective(), workspace, *restored, std::nullopt, 1e-6, settings.threads);
            if (again.usable && (!refit.usable || again.cost < refit.cost)) refit = again;
        }
        if (!refit.usable)
            throw FitError("the model fails on the " + std::to_string(choice.finestGrid()) + " grid points and " +
                           std::to_string(choice.mostExchanges()) +
                           " exchanges per time step the estimate needs; fix grid_points and coupling_steps in [run]");
        best = refit;
        result.converged = refit.converged;
        ++result.couplingRefits;
        if (!choice.settled()) return unsettledReason(choice, refinement);
    }
}

// The grid and the exchanges behind the fitted values, and how far they settled.
void keepRefinement(const FitModel& fit, const Refinement& refinement, FitResult& result) {
    result.combinations = fit.combinations;
    result.couplingSteps = fit.choice.mostExchanges();
    result.gridPoints = fit.choice.finestGrid();
    result.gridChange = fit.choice.largest(&RefinementChoice::gridChange);
    result.couplingChosen = refinement.automaticCoupling;
}

// The stability numbers of the exchange at the estimate, each condition with its own constants and
// the exchanges per time step of the fit: above 1 the populations' values zig-zag from one exchange
// to the next, and the fitted constants describe that artefact rather than the cells.
void checkStability(const Objective& objective, const LocalFit& best, int couplingSteps, FitResult& result) {
    const std::vector<RateValues> rates = objective.ratesAt(best.logs.data());
    // The refined equations carry capture and the rolling cells' losses on to each step's middle,
    // which holds only to half the share that the model's exchanges, held at the step's start, hold
    // to; their adherent cells move by the trapezoidal rule, which zig-zags only from a share of 2.
    bool refined = false;
    for (const Combination& combination : objective.model.combinations())
        for (const WeightedRun& run : combination.runs) refined = refined || run.level.landing == LandingForm::secondOrder;
    const double carriedLimit = refined ? 0.5 : 1.0, adherentLimit = refined ? 2.0 : 1.0;
    for (std::size_t c = 0; c < objective.model.conditionCount(); ++c) {
        const Conditions& run = objective.model.conditionsOf(c);
        const ExchangeInputs in =
            exchangeInputsOf(run, outputStepSeconds(run, dialogueOutputStep) / std::max(couplingSteps, 1));
        const RateValues& r = rates[c];
        const auto at = [&](RateConstant constant) { return r[static_cast<std::size_t>(constant)]; };
        const std::tuple<std::string, double, double> numbers[] = {
            {"Theta_fr*U2*dt", captureIntoRollingNumber(in, at(RateConstant::fr)), carriedLimit},
            {"(Theta_ar + transmigration rate)*dt", adherentReleaseNumber(in, at(RateConstant::ar)), adherentLimit},
            {"(Theta_ra + Theta_rf)*ur*dt", rollingLossNumber(in, at(RateConstant::ra), at(RateConstant::rf)), carriedLimit},
        };
        const std::string where = objective.model.conditionCount() > 1 ? " at " + conditionLabel(objective.data.conditions[c]) : "";
        for (const auto& [rule, value, limit] : numbers)
            if (value > limit)
                result.flags.push_back(rule + " = " + shortNumber(value) + " is above " + shortNumber(limit) +
                                       " at the estimate" + where +
                                       " with " + std::to_string(couplingSteps) +
                                       " exchanges per time step: the exchange is unstable there");
    }
}

// The model values at the best fit, what is wrong with them, how much doubling the exchanges
// changes them, the residuals, the log likelihood and the goodness of fit.
void valuesAtBest(const FitSettings& settings, const Objective& objective, const LocalFit& best,
                  ForwardModel::Workspace& workspace, FitResult& result) {
    const MeasurementSet& data = objective.data;
    const std::size_t n = data.rows.size();
    const std::vector<RateValues> bestRates = objective.ratesAt(best.logs.data());
    const double alpha = objective.dispersionAt(best.logs.data());
    result.fitted.assign(n, 0.0);
    ValueChecks checks;
    if (!objective.model.evaluate(std::span<const RateValues>(bestRates), workspace, result.fitted, &checks))
        throw FitError("the model run with the best constants failed when run again; fit with fixed coupling_steps");
    if (checks.notFinite > 0)
        result.flags.push_back(std::to_string(checks.notFinite) + " model densities are not finite numbers");
    if (checks.lowestDensity < -1e-6 * checks.largestDensity)
        result.flags.push_back("model densities go negative (down to " + shortNumber(checks.lowestDensity) +
                               " cells/cm^2 along the chamber at a measured time)");
    checkStability(objective, best, fewestExchanges(objective.model.combinations()), result);
    result.couplingChange = changeWithExchangesDoubled(settings.run, data, objective.model.combinations(),
                                                       std::span<const RateValues>(bestRates), result.fitted,
                                                       settings.threads);

    std::vector<double> residuals(static_cast<std::size_t>(objective.residualCount()));
    objective.residualsOf(result.fitted, alpha, residuals.data());
    result.residuals.assign(residuals.begin(), residuals.begin() + static_cast<std::ptrdiff_t>(n));
    result.weightedRss = 0.0;
    for (const double r : result.residuals) result.weightedRss += r * r;
    result.cost = best.cost;
    const int fitted = objective.parameterCount();
    result.dof = static_cast<int>(n) - fitted;
    result.parameterCount = fitted;
    likelihoodAtEstimate(data, result.fitted, alpha, result);
    // Counts or sds beyond what double arithmetic carries give a likelihood that is no number: the
    // fit's numbers are then not to be compared or trusted, though its files are still written.
    if (!std::isfinite(result.logLikelihood) || !std::isfinite(result.reducedChiSquare))
        result.flags.push_back("the likelihood cannot be evaluated at the estimate (the log likelihood is " +
                               shortNumber(result.logLikelihood) + ", the chi-square per degree of freedom " +
                               shortNumber(result.reducedChiSquare) +
                               "): the counts or sds are beyond what it can take; give densities in cells/cm^2 with "
                               "their sds");
}

// Covariance of the log parameters from the Jacobian at the best fit, by SVD, so that a
// rank-deficient Jacobian is reported instead of inverted; the correlations, the correlated pairs,
// and the standard errors and Wald intervals it gives. Returns the covariance, row by row.
std::vector<double> covarianceAtBest(const Objective& objective, const LocalFit& best,
                                     ForwardModel::Workspace& workspace, unsigned threads, FitResult& result) {
    const std::size_t p = objective.parameters.size();
    std::vector<double> covariance(p * p, std::numeric_limits<double>::quiet_NaN());
    {
        LogProblem at(objective, workspace, best.logs, std::nullopt, 1e-6, threads);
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
                result.correlated.push_back(CorrelatedPair{a, b, r});
        }

    result.parameters.resize(p);
    for (std::size_t k = 0; k < p; ++k) {
        ParameterResult& out = result.parameters[k];
        const FitParameter& fitted = objective.parameters[k];
        out.constant = fitted.constant;
        out.condition = fitted.condition;
        out.dispersion = fitted.dispersion;
        out.estimate = std::exp(best.logs[k]);
        if (const std::optional<WaldInterval> wald = waldInterval(out.estimate, covariance[k * p + k])) {
            out.stdError = wald->stdError;
            out.waldLower = wald->lower;
            out.waldUpper = wald->upper;
        }
    }
    return covariance;
}

// The intervals of the parameters and whether they are identifiable: from their profiles, or from
// the covariance alone when the settings leave the profiles out.
void intervalsAtBest(const FitSettings& settings, const Objective& objective, const LocalFit& best,
                     const std::vector<double>& covariance, FitResult& result) {
    if (settings.profiles) profileIntervals(settings, objective, best, covariance, result);
    else covarianceOnlyIntervals(objective, result);
}

void noteCorrelatedPairs(FitResult& result, const MeasurementSet& data) {
    for (const CorrelatedPair& pair : result.correlated)
        for (const std::size_t k : {pair.first, pair.second}) {
            ParameterResult& out = result.parameters[k];
            const std::string text = "strongly correlated with " +
                                     parameterName(result.parameters[k == pair.first ? pair.second : pair.first], data) +
                                     " (r = " + shortNumber(pair.correlation) + ")";
            out.note = out.note.empty() ? text : out.note + "; " + text;
        }
}

// The check with the dialogue program's integrator: a local refit from the exact-step estimate with IDA.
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

// Measurements that carry no information on the free constants (every count zero, every
// measurement at the start of the flow, before a cell has arrived) leave a cost that no constant
// moves, or one that falls toward a bound: the solver converges where it stops, often at the
// starts, and the estimates say nothing about the cells. Each rate constant has been judged
// already from what the fit computes, its profile (closed on both sides within the bounds) and the
// observed information (a standard error from a covariance of full rank); when that pins down none
// of them, the fit as a whole is not sound, however well the solver converged. The dispersion does
// not count: it describes the scatter of the counts, not the cells' kinetics. Returns the reason.
std::optional<std::string> nothingIdentifiable(const FitResult& result, const MeasurementSet& data) {
    bool anyConstant = false;
    for (const ParameterResult& p : result.parameters) {
        if (p.dispersion) continue;
        if (p.identifiable) return std::nullopt;
        anyConstant = true;
    }
    if (!anyConstant) return std::nullopt;
    // What the measurements lack, where it is plain from them, for the advice.
    const bool allZero = std::all_of(data.rows.begin(), data.rows.end(), [](const Measurement& m) {
        return m.count ? *m.count == 0.0 : m.density == 0.0;
    });
    const bool allAtStart =
        std::all_of(data.rows.begin(), data.rows.end(), [](const Measurement& m) { return m.time == 0.0; });
    const std::string lack = allAtStart ? " (every measurement is at t = 0 s, before any cell has arrived)"
                             : allZero  ? " (every measurement is zero)"
                                        : "";
    return "none of the free constants is identifiable" + lack +
           ": the measurements pin none of them down (their profiles stay open within the bounds, or the Jacobian is "
           "rank-deficient), so the estimates are only where the solver stopped; measure later in the flow and where "
           "cells are, or fix constants and free fewer";
}

// What makes the fit unsound (its status and the reason), and what the user should know of its
// soundness besides.
void judgeFit(const FitSettings& settings, const MeasurementSet& data, const std::optional<std::string>& unsettled,
              FitResult& result) {
    const double tail = result.dof > 0 ? chiSquareUpperTail(result.reducedChiSquare * result.dof, result.dof) : 1.0;
    if (result.likelihood == Likelihood::poisson && tail < 1e-3)
        result.warnings.push_back(
            "overdispersion: the Pearson chi-square per degree of freedom is " + shortNumber(result.reducedChiSquare) +
            " where Poisson counts give 1 (p = " + shortNumber(tail) +
            "): the counts scatter more than counting explains, or the model does not follow them; the intervals "
            "are too narrow. Fit with likelihood = \"negative_binomial\", and look at the residuals by flow condition "
            "(per_condition)");
    if (result.likelihood == Likelihood::gaussian && data.weighting != Weighting::equal && tail < 1e-3)
        result.warnings.push_back("the reduced chi-square is " + shortNumber(result.reducedChiSquare) +
                                  ", far above 1 (p = " + shortNumber(tail) +
                                  "): the model does not follow the measurements within their sds, or the sds are too "
                                  "small; the intervals are too narrow. Look at the residuals by flow condition "
                                  "(per_condition)");
    if (result.likelihood == Likelihood::gaussian && data.weighting == Weighting::countingError)
        result.warnings.push_back("counts weighted by their own counting error sqrt(count) pull the fit toward low "
                                  "counts; likelihood = \"poisson\" (the default for counts) does not");
    if (result.likelihood == Likelihood::negativeBinomial && result.parameters.back().estimate < 1e3 * smallestDispersion)
        result.warnings.push_back("the dispersion went to its lower end (" + shortNumber(result.parameters.back().estimate) +
                                  "): the counts scatter no more than Poisson counts; likelihood = \"poisson\" fits "
                                  "them with one parameter less");

    // A constant held by its bound describes the bound, and the others are fitted with it held
    // there: their intervals hold only so (zero densities under equal weights hold Theta_fr at
    // its lower bound, and leave Theta_ra an interval that says nothing of the cells).
    for (const ParameterResult& p : result.parameters) {
        if (p.dispersion) continue;
        const Bounds& b = settings.bounds[static_cast<std::size_t>(p.constant)];
        const auto at = [&](double bound) { return bound > 0.0 && std::isfinite(bound) && std::abs(std::log(p.estimate / bound)) < 1e-6; };
        const std::string name = parameterName(p, data);
        const double start = rateValue(settings.run.rates, p.constant);
        if (!at(b.lower) && !at(b.upper) && collapsedBelow(std::log(p.estimate), std::log(start), b)) {
            // Fallen toward the open lower bound 0: as good as resting on it, and the other
            // constants' profiles were fitted with it there.
            result.warnings.push_back(
                name + " rests on its lower bound 0: it fell to " + shortNumber(p.estimate) + ", more than " +
                shortNumber(collapsedDecades) + " decades below its start " + shortNumber(start) +
                ", where the model no longer feels it; the other constants are fitted with it held there and their "
                "intervals hold only so. Fix " + name + " at 0 if the cells are without it, or give it a lower bound "
                "above 0 (bounds in [fit]) if they are not");
            continue;
        }
        if (!at(b.lower) && !at(b.upper)) continue;
        result.warnings.push_back(name + " rests on its " + (at(b.lower) ? "lower" : "upper") + " bound " +
                                  shortNumber(at(b.lower) ? b.lower : b.upper) +
                                  ": the measurements would take it further, so the fit holds it there and the other "
                                  "constants are fitted with it held; widen the bound if the cells are not bound by it, "
                                  "or fix " + name);
    }

    std::string flags;
    for (const std::string& flag : result.flags) flags += (flags.empty() ? "" : "; ") + flag;
    if (!result.flags.empty()) {
        result.status = FitStatus::flagged;
        result.statusReason = flags + "; keep the constants within the stable ranges (bounds in [fit]), fix those the "
                                      "data do not pin down, or take more exchanges per time step (coupling_steps)";
    } else if (const std::optional<std::string> none = nothingIdentifiable(result, data)) {
        result.status = FitStatus::notIdentifiable;
        result.statusReason = *none;
    } else if (unsettled) {
        result.status = FitStatus::unsettled;
        result.statusReason = *unsettled;
    } else if (!result.converged) {
        result.status = FitStatus::notConverged;
        result.statusReason = "the best of " + std::to_string(result.starts) +
                              " starts ended before the solver converged; give more starts (starts in [fit]), bound "
                              "the free constants, or fix those the data do not pin down";
    }
}

// The forward runs of the fit, with those of the models the refinement replaced.
void countRuns(const FitModel& fit, FitResult& result) {
    result.forwardRuns += fit.forwardRuns();
    result.tangentRuns += fit.tangentRuns();
}

// One fit with the given likelihood, as its steps.
FitResult fitOnce(const FitSettings& settings, const MeasurementSet& data, Likelihood likelihood) {
    std::vector<FitParameter> parameters = parametersOf(settings, data, likelihood);
    checkSettings(settings, data, likelihood, parameters.size());
    FitResult result;
    result.likelihood = likelihood;
    result.loss = settings.loss;
    result.weighting = data.weighting;
    const Refinement refinement = refinementOf(settings);
    FitModel fit(settings, data, std::move(parameters), likelihood, refinement);
    LocalFit best = fitFromStarts(settings, fit.objective(), result);
    const std::optional<std::string> unsettled = refitAtTheRefinement(settings, data, refinement, fit, best, result);
    keepRefinement(fit, refinement, result);
    ForwardModel::Workspace workspace = fit.model().workspace(Engine::exact);
    valuesAtBest(settings, fit.objective(), best, workspace, result);
    const std::vector<double> covariance = covarianceAtBest(fit.objective(), best, workspace, settings.threads, result);
    intervalsAtBest(settings, fit.objective(), best, covariance, result);
    noteCorrelatedPairs(result, data);
    if (const std::optional<std::string> gridError = fixedRefinementError(settings, fit.objective(), best, refinement, result))
        result.warnings.push_back(*gridError);
    if (settings.checkWithIda) result.idaCheck = idaCheck(fit.objective(), best, result);
    judgeFit(settings, data, unsettled, result);
    countRuns(fit, result);
    return result;
}

std::string flowValue(double value) { return flowchamber::shortNumber(value, 10); }

} // namespace

std::string parameterName(const ParameterResult& parameter, const MeasurementSet& data) {
    if (parameter.dispersion) return "dispersion";
    std::string name(keyOf(parameter.constant));
    if (!parameter.condition) return name;
    std::string flow;
    const FlowSettings& settings = data.conditions[*parameter.condition];
    for (int v = 0; v < flowVariableCount; ++v)
        if (const auto& value = settings[static_cast<std::size_t>(v)])
            flow += (flow.empty() ? "" : ",") + std::string(columnOf(static_cast<FlowVariable>(v))) + "=" + flowValue(*value);
    return name + "|" + flow;
}

double chiSquareUpperTail(double value, double dof) {
    if (!(dof > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    if (!(value > 0.0)) return 1.0;
    if (!std::isfinite(value)) return 0.0;
    return boost::math::gamma_q(0.5 * dof, 0.5 * value);
}

FitResult fitMeasurements(const FitSettings& settings, const MeasurementSet& data) {
    const Likelihood likelihood = likelihoodFor(settings.likelihood, data);
    FitResult result = fitOnce(settings, data, likelihood);
    if (settings.perCondition.empty()) return result;
    // The same measurements with one shared set of constants: do the constants per condition explain
    // them better than the extra parameters explain by chance?
    FitSettings sharedSettings = settings;
    sharedSettings.perCondition.clear();
    sharedSettings.profiles = false;
    sharedSettings.checkWithIda = false;
    const FitResult shared = fitOnce(sharedSettings, data, likelihood);
    ModelComparison comparison;
    comparison.sharedLogLikelihood = shared.logLikelihood;
    comparison.sharedParameters = shared.parameterCount;
    comparison.likelihoodRatio = std::max(2.0 * (result.logLikelihood - shared.logLikelihood), 0.0);
    comparison.extraParameters = result.parameterCount - shared.parameterCount;
    comparison.pValue = chiSquareUpperTail(comparison.likelihoodRatio, comparison.extraParameters);
    comparison.deltaAic = result.aic - shared.aic;
    comparison.sharedStatus = shared.status;
    if (shared.status != FitStatus::ok)
        result.warnings.push_back("the fit with shared constants that the comparison needs is not sound (status \"" +
                                  std::string(fitStatusToString(shared.status)) + "\": " + shared.statusReason +
                                  "); the comparison is uncertain");
    result.comparison = comparison;
    result.forwardRuns += shared.forwardRuns;
    result.tangentRuns += shared.tangentRuns;
    return result;
}

} // namespace flowchamber::fit