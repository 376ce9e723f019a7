/*
 * Plans which chamber measurements to add so that the free rate constants come out with small
 * uncertainty, then renders the plan as text. designExperiment turns measured rows and candidate
 * fields into information matrices of the log constants, hands them to the exchange search, and
 * fills a DesignResult with the chosen counts and the precision expected from them. The other
 * functions read that result: plannedMeasurements expands the counts into single rows,
 * simulatedMeasurements gives those rows drawn values, and designCsv, designTable and designJson
 * write it out. Candidates and counts run in parallel, as do parameters, names and values, so an
 * index into one must stay valid in the others.
 */
#include <flowchamber/fitting/design.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include <flowchamber/fitting/fit_error.hpp>
#include <flowchamber/fitting/results.hpp>
#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/version/build_version.hpp>
#include <flowchamber/model/number_text.hpp>

namespace flowchamber::fit {

namespace {

// Without a budget, a target is searched for up to these sizes.
constexpr int largestFieldsForATarget = 10000;
constexpr int largestConditionsForATarget = 100;
// Two log constants whose correlation exceeds this in size, with either sign, get a line of their
// own in the table; exactly 0.95 does not.
constexpr double correlatedAbove = 0.95;

std::string number(double value, int digits = 6) { return shortNumber(value, digits); }

// The table and the JSON both take their word for the criterion from here, so a change shows in
// what scripts read as well as on the screen.
std::string_view criterionKey(CriterionKind kind) {
    switch (kind) {
    case CriterionKind::D: return "D";
    case CriterionKind::A: return "A";
    case CriterionKind::target: return "target";
    }
    return "D";
}

std::string_view robustKey(Robustness r) {
    switch (r) {
    case Robustness::none: return "none";
    case Robustness::profile: return "profile";
    case Robustness::box: return "box";
    }
    return "none";
}

// Looks a flow up by equality and appends it when it is new, so the list can grow during a lookup.
// Indexes handed out earlier stay valid, because entries are added only at the end, and a flow
// given twice gets the same index both times.
std::size_t conditionIndex(std::vector<FlowSettings>& conditions, const FlowSettings& flow) {
    const auto found = std::find(conditions.begin(), conditions.end(), flow);
    if (found != conditions.end()) return static_cast<std::size_t>(found - conditions.begin());
    conditions.push_back(flow);
    return conditions.size() - 1;
}

bool perCondition(const FitSettings& fit, RateConstant r) {
    return std::find(fit.perCondition.begin(), fit.perCondition.end(), r) != fit.perCondition.end();
}

// The constants of each condition in one scenario.
using Scenario = std::vector<RateValues>;

// Builds the row of one state counted on one field, for a count that does not exist yet: the 0 is
// a placeholder. The position must be one that gridPointAt can place, since its answer is
// dereferenced without a check.
Measurement candidateRow(std::size_t condition, double time, double position, MeasuredState state, double areaCm2,
                         double sd) {
    Measurement m;
    m.condition = condition;
    m.time = time;
    m.position = position;
    m.gridPoint = *gridPointAt(position);
    // Bound cells are the model's rolling and adherent cells together, kept under rolling.
    m.bound = state == MeasuredState::bound;
    // Apart from bound, the cast carries the enumerator's number over, so the two enums must keep
    // the same numbers for the states they share.
    m.state = m.bound ? CellState::rolling : static_cast<CellState>(state);
    m.area = areaCm2;
    m.sd = sd;
    m.count = 0.0;
    return m;
}

} // namespace

// Works in a fixed order: flow conditions, assumed constants, parameters, scatter, rows,
// scenarios, information matrices, search, figures. Each step indexes into the lists of the steps
// before it, so the conditions must be complete before the constants are laid out per condition.
// The observer may be null; settings or assumed values that cannot be judged end in a FitError.
DesignResult designExperiment(const DesignRequest& request, DesignObserver* observer) {
    const DesignSettings& settings = request.settings;
    const FitSettings& fit = settings.fit;
    DesignResult result;
    result.settings = settings;

    // The flow conditions: those measured already, then the candidates'.
    if (request.measured) result.conditions = request.measured->conditions;
    // Entry f is the place of the f-th candidate flow in result.conditions. A candidate flow that
    // was measured already shares the measured condition's index, so old and new rows inform the
    // same per-condition constant.
    std::vector<std::size_t> flowCondition;
    for (const FlowSettings& flow : settings.flows) flowCondition.push_back(conditionIndex(result.conditions, flow));
    // The list of conditions is complete from here on; the scenarios and the per-condition
    // parameters are sized by this number.
    const std::size_t conditions = result.conditions.size();

    // The assumed constants: [rates], or the fit's estimates (per condition where it has them).
    Scenario truth(conditions, rateValuesOf(fit.run.rates));
    // Estimates that hold for every condition are laid down first and those of a single condition
    // second, so that the specific value wins whatever their order in the fit. An estimate for a
    // flow that is not among the conditions here matches nothing and is passed over.
    if (request.fromFit) {
        for (const FitEstimates::Estimate& e : request.fromFit->estimates)
            if (!e.condition)
                for (RateValues& rates : truth) rates[static_cast<std::size_t>(e.constant)] = e.value;
        for (const FitEstimates::Estimate& e : request.fromFit->estimates)
            if (e.condition)
                for (std::size_t c = 0; c < conditions; ++c)
                    if (result.conditions[c] == *e.condition) truth[c][static_cast<std::size_t>(e.constant)] = e.value;
        // A free constant the fit held fixed (a fit of fewer free constants) keeps its [rates]
        // value; the note says so rather than call every assumed constant an estimate.
        std::string unfitted;
        // One estimate for any condition is enough to count a constant as fitted, even if other
        // conditions keep their [rates] value.
        for (const RateConstant r : fit.free)
            if (std::none_of(request.fromFit->estimates.begin(), request.fromFit->estimates.end(),
                             [&](const FitEstimates::Estimate& e) { return e.constant == r; }))
                unfitted += (unfitted.empty() ? "" : ", ") + std::string(keyOf(r));
        result.notes.push_back(unfitted.empty() ? "assumed constants: the fit's estimates"
                                                : "assumed constants: the fit's estimates, and [rates] for " + unfitted +
                                                      ", which the fit did not estimate");
        // A constant the fit estimated and this config holds fixed is planned at the estimate, but
        // the fit of the new counts will hold it at the config's value.
        const RateValues configured = rateValuesOf(fit.run.rates);
        // The tolerance is relative, a billionth of the larger of the two values, so a value that
        // merely lost its last digits in a file raises no note. Per-condition estimates are left
        // out, having no single value to compare.
        for (const FitEstimates::Estimate& e : request.fromFit->estimates) {
            const double mine = configured[static_cast<std::size_t>(e.constant)];
            if (!e.condition && std::find(fit.free.begin(), fit.free.end(), e.constant) == fit.free.end() &&
                std::abs(e.value - mine) > 1e-9 * std::max(std::abs(e.value), std::abs(mine)))
                result.notes.push_back("assumed " + std::string(keyOf(e.constant)) + " = " + number(e.value) +
                                       ", the fit's estimate, where this config holds it fixed at " + number(mine) +
                                       "; the fit of the new counts will hold it there (free it, or set it in [rates])");
        }
        // An estimate the fit could not pin down is where its solver stopped, often a bound: the
        // design's predictions hold at that guess only.
        std::string guesses;
        // A constant estimated per condition can appear here several times; the search in the text
        // gathered so far keeps its name from being listed again.
        for (const FitEstimates::Estimate& e : request.fromFit->estimates)
            if (!e.identifiable && std::find(fit.free.begin(), fit.free.end(), e.constant) != fit.free.end() &&
                guesses.find(keyOf(e.constant)) == std::string::npos)
                guesses += (guesses.empty() ? "" : ", ") + std::string(keyOf(e.constant));
        if (!guesses.empty())
            result.notes.push_back("the fit found " + guesses + " not identifiable: their assumed values are where its solver " +
                                   "stopped, not estimates; the predictions hold at them only (robust = \"box\" hedges over a range)");
    }

    // The parameters, as the fit would have them: each free constant once, or once per condition.
    MeasurementSet named;
    // A set without rows, made only because parameterName needs the conditions to name a constant
    // that belongs to one of them.
    named.conditions = result.conditions;
    for (const RateConstant r : fit.free) {
        const auto add = [&](std::optional<std::size_t> c) {
            result.parameters.push_back(InformationParameter{r, c});
            ParameterResult p;
            p.constant = r;
            p.condition = c;
            result.names.push_back(parameterName(p, named));
            // A constant shared by all conditions has no index of its own and is read from
            // condition 0, a per-condition one from its own condition.
            result.values.push_back(truth[c.value_or(0)][static_cast<std::size_t>(r)]);
        };
        // With two free constants, one of them per condition, and three conditions, this gives 1 +
        // 3 = 4 parameters, and so 4 by 4 information matrices.
        if (perCondition(fit, r)) {
            for (std::size_t c = 0; c < conditions; ++c) add(c);
        } else {
            add(std::nullopt);
        }
    }
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // values.
    for (std::size_t j = 0; j < result.values.size(); ++j)
        if (!(result.values[j] > 0.0))
            throw FitError("the assumed " + result.names[j] + " is " + number(result.values[j]) +
                           "; a design judges the log constants, so each free constant must be above 0");

    // How the counts scatter.
    Likelihood likelihood = fit.likelihood;
    // An automatic likelihood follows the measurements when there are any. Without them, a given
    // sd means measured densities and so Gaussian scatter, and otherwise the rows are taken as
    // Poisson counts.
    if (likelihood == Likelihood::automatic)
        likelihood = request.measured ? likelihoodFor(Likelihood::automatic, *request.measured)
                     : settings.sd    ? Likelihood::gaussian
                                      : Likelihood::poisson;
    // Asked for even when the measured rows carry sds of their own, because the candidate rows
    // have none.
    if (likelihood == Likelihood::gaussian && !settings.sd)
        throw FitError("the Gaussian likelihood needs the sd of a measured density; give [design] sd_cells_per_cm2");
    if (likelihood == Likelihood::negativeBinomial && !settings.dispersion)
        throw FitError("the negative binomial needs the counts' dispersion; give [design] dispersion or --from-fit");
    result.likelihood = likelihood;
    // Dereferencing the dispersion relies on the check just made; under the other likelihoods it
    // is 0, which simulatedMeasurements takes as no extra spread between fields.
    result.scatter = Scatter{likelihood, likelihood == Likelihood::negativeBinomial ? *settings.dispersion : 0.0, 0.0};
    const bool counted = likelihood != Likelihood::gaussian;
    if (request.measured && counted && !request.measured->hasCounts())
        throw FitError(request.measured->source + " gives densities, and the " + std::string(likelihoodToString(likelihood)) +
                       " likelihood needs counts; give count and area_mm2 columns, or likelihood = \"gaussian\"");

    // Every row whose information is wanted: those measured, then each candidate's.
    MeasurementSet all;
    all.source = request.measured ? request.measured->source : "the design";
    all.conditions = result.conditions;
    // Counted rows are weighted by their counting error and Gaussian ones by the sd in each row,
    // so in the Gaussian case every row added below must carry an sd.
    all.weighting = counted ? Weighting::countingError : Weighting::givenSd;
    std::vector<std::optional<std::size_t>> group; // the candidate of each row; none when measured
    if (request.measured) {
        // Rows are taken by value so that the caller's measurements stay unchanged. Densities that
        // came without given sds get the design's sd here, which the check above guarantees to be
        // present in the Gaussian case.
        for (Measurement m : request.measured->rows) {
            if (!counted && request.measured->weighting != Weighting::givenSd) m.sd = *settings.sd;
            all.rows.push_back(m);
            group.push_back(std::nullopt);
        }
        result.measuredRows = request.measured->rows.size();
    }
    // There are 100 mm^2 in 1 cm^2, so a field of 2 mm^2 becomes 0.02 cm^2, the unit the rows keep
    // their area in.
    const double areaCm2 = settings.areaMm2 / 100.0;
    // The 1.0 is reached only under the counting likelihoods, where rows are weighted by their
    // counting error; a Gaussian design without an sd has already ended in an error.
    const double sd = settings.sd.value_or(1.0);
    const auto flowRateOf = [&](std::size_t f) {
        return settings.flowRates.empty() ? std::nullopt : std::optional<double>(settings.flowRates[f]);
    };
    for (std::size_t f = 0; f < settings.flows.size(); ++f) {
        const std::size_t c = flowCondition[f];
        // Adds one row per counted state and marks each with the index the next candidate will
        // get. The candidate must therefore be pushed after its rows: pushed earlier, the rows
        // would be credited to the one after it.
        const auto addField = [&](double time, double position) {
            for (const MeasuredState state : settings.states) {
                all.rows.push_back(candidateRow(c, time, position, state, areaCm2, sd));
                group.push_back(result.candidates.size());
            }
        };
        // The budget decides what one candidate is. With 3 times, 2 positions and 2 states, a flow
        // condition is a single candidate of 12 rows, without a time or position of its own; under
        // a budget of fields the same flow gives 6 candidates of 2 rows each.
        if (settings.budget == BudgetKind::conditions) {
            for (const double t : settings.times)
                for (const double x : settings.positions) addField(t, x);
            result.candidates.push_back(DesignCandidate{settings.flows[f], flowRateOf(f), std::nullopt, std::nullopt});
        } else {
            for (const double t : settings.times)
                for (const double x : settings.positions) {
                    addField(t, x);
                    result.candidates.push_back(DesignCandidate{settings.flows[f], flowRateOf(f), t, x});
                }
        }
    }

    // The scenarios the design must hold over.
    std::vector<Scenario> scenarios;
    // A copy of the assumed constants with one of them changed, in a single condition if one is
    // given and in all of them otherwise.
    const auto moved = [&](RateConstant r, std::optional<FlowSettings> condition, double value) {
        Scenario s = truth;
        for (std::size_t c = 0; c < conditions; ++c)
            if (!condition || result.conditions[c] == *condition) s[c][static_cast<std::size_t>(r)] = value;
        return s;
    };
    if (settings.robust == Robustness::profile) {
        // The assumed constants go first: the figures reported later take the matrices of the
        // first scenario as those at the assumed constants.
        scenarios.push_back(truth);
        // Each constant is moved to the ends of its profile interval one at a time while the rest
        // stay as assumed, so n closed intervals with positive ends give 1 + 2n scenarios. The
        // fit's estimates are dereferenced here, so a request for this kind of robustness must
        // come with them.
        for (const FitEstimates::Estimate& e : request.fromFit->estimates) {
            if (std::find(fit.free.begin(), fit.free.end(), e.constant) == fit.free.end()) continue;
            // An end at 0 is skipped because the parameters are logarithms, and log 0 is not
            // finite.
            for (const std::optional<double>& end : {e.lower, e.upper})
                if (end && *end > 0.0) scenarios.push_back(moved(e.constant, e.condition, *end));
            if (!e.lower || !e.upper)
                result.notes.push_back(std::string(keyOf(e.constant)) +
                                       "'s profile interval is open; the design holds over its closed end only");
        }
    } else if (settings.robust == Robustness::box) {
        const std::size_t k = settings.box.size();
        // Each bit of the mask picks the lower or upper bound of one constant, so the loop visits
        // every corner. With two constants, mask 2 is binary 10: the first sits at its lower bound
        // and the second at its upper. The corners double with each constant in the box, and every
        // one costs a full computation of the information.
        for (std::size_t mask = 0; mask < (std::size_t{1} << k); ++mask) {
            Scenario s = truth;
            for (std::size_t b = 0; b < k; ++b) {
                const auto& [r, bounds] = settings.box[b];
                for (RateValues& rates : s) rates[static_cast<std::size_t>(r)] = (mask >> b) & 1 ? bounds.upper : bounds.lower;
            }
            scenarios.push_back(s);
        }
        // The centre is the geometric mean, the middle on the log scale on which the constants are
        // judged: bounds of 1 and 100 give 10, not 50.5. With it a box of two constants makes 4 +
        // 1 = 5 scenarios.
        Scenario centre = truth;
        for (const auto& [r, bounds] : settings.box)
            for (RateValues& rates : centre) rates[static_cast<std::size_t>(r)] = std::sqrt(bounds.lower * bounds.upper);
        scenarios.push_back(centre);
    } else {
        // Without robustness the assumed constants are the one scenario, so worst and mean over
        // the scenarios are the same number.
        scenarios.push_back(truth);
    }
    result.scenarios = static_cast<int>(scenarios.size());
    result.rates = truth;

    const std::size_t p = result.parameters.size();
    const Eigen::Index pe = static_cast<Eigen::Index>(p);
    // Computes the information of every row at one set of constants and sums it by owner: measured
    // rows into fixed, the others into their candidate's matrix. Information of independent rows
    // adds, so taking a candidate n times is worth n times its matrix, and the search need not run
    // the model again for each design it tries.
    const auto informationAt = [&](const Scenario& s, Eigen::MatrixXd& fixed, std::vector<Eigen::MatrixXd>& candidates) {
        const std::vector<Eigen::MatrixXd> rows = measurementInformation(fit, all, s, result.parameters, result.scatter);
        fixed = Eigen::MatrixXd::Zero(pe, pe);
        candidates.assign(result.candidates.size(), Eigen::MatrixXd::Zero(pe, pe));
        // The row matrices come back in the order of all.rows, which is also the order of group;
        // the two lists must be filled together.
        for (std::size_t k = 0; k < rows.size(); ++k) (group[k] ? candidates[*group[k]] : fixed) += rows[k];
    };
    ExchangeProblem problem;
    problem.over = settings.over;
    // A constant per condition is fitted only for the conditions measured.
    for (const InformationParameter& parameter : result.parameters) problem.parameterCondition.push_back(parameter.condition);
    // Finds each candidate's condition again by its flow, since under a budget of fields several
    // candidates come from one flow and their index is no longer the flow's.
    for (std::size_t k = 0; k < result.candidates.size(); ++k)
        problem.candidateCondition.push_back(
            static_cast<std::size_t>(std::find(result.conditions.begin(), result.conditions.end(), result.candidates[k].flow) -
                                     result.conditions.begin()));
    // Marks the conditions that already have rows, so that a per-condition constant there counts
    // as fitted even if the design adds nothing to that condition.
    problem.measuredConditions.assign(conditions, false);
    if (request.measured)
        for (const Measurement& m : request.measured->rows) problem.measuredConditions[m.condition] = true;
    problem.criterion.kind = settings.criterion;
    // A target is given per constant but held against parameters, so a constant fitted per
    // condition puts the same target on each of its parameters.
    for (const auto& [r, target] : settings.targets)
        for (std::size_t j = 0; j < p; ++j)
            if (result.parameters[j].constant == r) problem.criterion.targets.emplace_back(j, target);
    // A box need not hold the assumed constants among its corners and centre: the proposed
    // design's figures are those at the assumed constants, one more set to score.
    const std::size_t sets = scenarios.size() + (settings.robust == Robustness::box ? 1 : 0);
    // Counts the sets of constants finished so far for the observer, out of the total fixed above,
    // so informationScored ends on scored equal to sets.
    std::size_t scored = 0;
    const auto scoredOne = [&] {
        if (observer) observer->informationScored(++scored, sets);
    };
    for (const Scenario& s : scenarios) {
        // The empty entries go in first because informationAt fills them by reference through
        // back(). One scenario's entry in fixed and in candidates must sit at the same index.
        problem.fixed.emplace_back();
        problem.candidates.emplace_back();
        informationAt(s, problem.fixed.back(), problem.candidates.back());
        scoredOne();
    }
    // The search weighs all scenarios, but the standard errors and intervals shown are those at
    // the assumed constants alone, so these matrices are kept apart.
    Eigen::MatrixXd truthFixed;
    std::vector<Eigen::MatrixXd> truthCandidates;
    if (settings.robust == Robustness::box) {
        informationAt(truth, truthFixed, truthCandidates);
        scoredOne();
    } else {
        truthFixed = problem.fixed.front();
        truthCandidates = problem.candidates.front();
    }

    ExchangeResult chosen;
    // A target asks for the smallest design that meets it, and a budget is then only a ceiling.
    // The D and A criteria spend the whole budget instead.
    if (settings.criterion == CriterionKind::target) {
        const int largest = settings.budgetSize.value_or(settings.budget == BudgetKind::fields ? largestFieldsForATarget
                                                                                               : largestConditionsForATarget);
        const std::vector<int> none(result.candidates.size(), 0);
        // The loss is the largest variance over target squared, so 1 is the border: a standard
        // error of 0.1 against a target of 0.2 gives 0.25 and passes, one of 0.3 gives 2.25 and
        // does not. Testing the empty design first avoids a search when nothing need be added.
        if (designLoss(problem, none) <= 1.0) {
            chosen.counts = none;
            chosen.loss = designLoss(problem, none);
            result.notes.push_back("what has been measured already meets every target; nothing need be added");
        } else {
            chosen = smallestDesignMeetingTargets(problem, largest, settings.starts, settings.seed, observer);
        }
        // Judged from the loss itself, because the search also returns a design when its largest
        // size was not enough.
        result.targetMet = chosen.loss <= 1.0;
        if (!result.targetMet)
            result.notes.push_back("the targets are not met within " + std::to_string(largest) +
                                   (settings.budget == BudgetKind::fields ? " fields" : " flow conditions") +
                                   "; the table shows the best design of that size");
    } else {
        // Dereferenced without a check: settings with the D or A criterion must carry a budget
        // size.
        chosen = exchangeDesign(problem, *settings.budgetSize, settings.starts, settings.seed, observer);
    }
    result.counts = chosen.counts;
    for (const int n : chosen.counts) result.added += n;
    result.proposedLoss = chosen.loss;
    // The loss of adding nothing, on the same problem and scenarios as the proposed one, so that
    // the two can be compared. It need not be finite, and the writers below have a text for that.
    result.currentLoss = designLoss(problem, std::vector<int>(result.candidates.size(), 0));

    // The figures of the parameters the proposed design fits; of those, what has been measured
    // fits some (all without constants per condition).
    const std::vector<std::size_t> fitted = fittedParameters(problem, result.counts);
    const std::vector<std::size_t> fittedNow = fittedParameters(problem, std::vector<int>(result.candidates.size(), 0));
    // Turns a list of kept parameters into an Eigen index vector, so that matrix(index, index)
    // picks their rows and columns in that order.
    const auto indexOf = [](const std::vector<std::size_t>& kept) {
        Eigen::VectorXi index(static_cast<Eigen::Index>(kept.size()));
        for (std::size_t k = 0; k < kept.size(); ++k) index(static_cast<Eigen::Index>(k)) = static_cast<int>(kept[k]);
        return index;
    };
    // Cuts a parallel list down to the parameters the proposed design fits. It has to be applied
    // to parameters, names and values alike, or a name would stand beside another constant's
    // figures.
    const auto keep = [&](auto& list) {
        std::remove_reference_t<decltype(list)> kept;
        for (const std::size_t j : fitted) kept.push_back(list[j]);
        list = std::move(kept);
    };
    // Kept in full before the lists are cut, because the indexes in fittedNow still refer to the
    // uncut order.
    const std::vector<double> allValues = result.values;
    keep(result.parameters);
    keep(result.names);
    keep(result.values);
    // The information of the whole design is that of the measured rows plus each candidate's
    // matrix times its count: counts of 2, 0 and 1 give fixed + 2 C0 + C2.
    Eigen::MatrixXd proposed = truthFixed;
    for (std::size_t c = 0; c < result.candidates.size(); ++c) proposed += result.counts[c] * truthCandidates[c];
    const Eigen::VectorXi index = indexOf(fitted);
    // Parameters the design does not fit are taken out before the precision is computed. Their
    // rows and columns would hold no information and would make the matrix singular for a reason
    // that is no fault of the design.
    result.proposed = precisionOf(Eigen::MatrixXd(proposed(index, index)), result.values);
    if (request.measured) {
        std::vector<double> valuesNow;
        for (const std::size_t j : fittedNow) valuesNow.push_back(allValues[j]);
        const Eigen::VectorXi now = indexOf(fittedNow);
        const Precision measured = precisionOf(Eigen::MatrixXd(truthFixed(now, now)), valuesNow);
        // Laid out as the proposed design's parameters, none where a parameter is new with it.
        Precision current;
        // From here to the end of the block p is the number of fitted parameters, not the number
        // before the cut.
        const std::size_t p = fitted.size();
        current.logStdError.assign(p, std::nullopt);
        current.stdError = current.waldLower = current.waldUpper = current.logStdError;
        // NaN marks a pair without a correlation yet; the JSON writes it as null.
        current.correlation.assign(p * p, std::numeric_limits<double>::quiet_NaN());
        // The rank is that of the measured parameters alone and can be smaller than the number of
        // parameters laid out here.
        current.rank = measured.rank;
        // place[a] is where the proposed design's parameter a stands among those measured now. If
        // the design fits parameters 0, 1 and 2 and the measurements fit 0 and 2, place is 0,
        // none, 1.
        std::vector<std::optional<std::size_t>> place(p);
        for (std::size_t a = 0; a < p; ++a) {
            const auto at = std::find(fittedNow.begin(), fittedNow.end(), fitted[a]);
            result.currentlyFitted.push_back(at != fittedNow.end());
            if (at != fittedNow.end()) place[a] = static_cast<std::size_t>(at - fittedNow.begin());
        }
        const std::size_t q = fittedNow.size();
        for (std::size_t a = 0; a < p; ++a) {
            if (!place[a]) continue;
            current.logStdError[a] = measured.logStdError[*place[a]];
            current.stdError[a] = measured.stdError[*place[a]];
            current.waldLower[a] = measured.waldLower[*place[a]];
            current.waldUpper[a] = measured.waldUpper[*place[a]];
            // The two correlation tables are stored row by row with different row lengths, p here
            // and q in the measured one. With p = 3, q = 2 and place 0, none, 1, the entry for a =
            // 2, b = 0 goes to 2 * 3 + 0 = 6 and comes from 1 * 2 + 0 = 2.
            for (std::size_t b = 0; b < p; ++b)
                if (place[b]) current.correlation[a * p + b] = measured.correlation[*place[a] * q + *place[b]];
        }
        // A combination the measurements leave free gets the coefficient 0 for each parameter that
        // only the new design brings in, so that its length matches the names.
        for (const std::vector<double>& free : measured.freeCombinations) {
            std::vector<double> laid(p, 0.0);
            for (std::size_t a = 0; a < p; ++a)
                if (place[a]) laid[a] = free[*place[a]];
            current.freeCombinations.push_back(laid);
        }
        result.current = current;
    }
    // A constant pinned down in name only: its interval spans more than a factor of 50 (a standard
    // error of its log above 1), where the Wald interval means little.
    std::string loose;
    // Parameters without a standard error are passed over here; what the design cannot pin down at
    // all is reported from freeCombinations below.
    for (std::size_t j = 0; j < result.names.size(); ++j)
        if (result.proposed.logStdError[j] && *result.proposed.logStdError[j] > 1.0)
            loose += (loose.empty() ? "" : ", ") + result.names[j];
    if (!loose.empty() && result.proposed.weakestStdError)
        result.notes.push_back("the proposed design barely pins down " + loose + " (a 95 % interval wider than a factor of 50); "
                               "it sees least of " + combinationText(result.proposed.weakestCombination, result.names) +
                               " (standard error " + number(*result.proposed.weakestStdError, 3) +
                               " in the logs); add other states, times or flow conditions");
    for (const std::vector<double>& free : result.proposed.freeCombinations)
        result.notes.push_back("the proposed design cannot pin down " + combinationText(free, result.names) +
                               " (no count it adds moves it); add other states, times or flow conditions");
    return result;
}

// Writes the chosen counts out as one row per replicate, time, position and state. Only the flows
// that were chosen become conditions, numbered in the order they are met, so a condition index
// here is not one into result.conditions.
MeasurementSet plannedMeasurements(const DesignResult& result) {
    MeasurementSet planned;
    planned.source = "the design";
    planned.weighting = result.likelihood == Likelihood::gaussian ? Weighting::givenSd : Weighting::countingError;
    const DesignSettings& s = result.settings;
    const double areaCm2 = s.areaMm2 / 100.0;
    for (std::size_t k = 0; k < result.candidates.size(); ++k) {
        if (result.counts[k] == 0) continue;
        const DesignCandidate& candidate = result.candidates[k];
        std::vector<FlowSettings>& conditions = planned.conditions;
        const std::size_t c = conditionIndex(conditions, candidate.flow);
        // A candidate under a budget of fields has one time and position of its own; a whole flow
        // condition has neither and takes all those of the settings. A count of 2 with 3 times, 2
        // positions and 2 states therefore gives 24 rows.
        const std::vector<double> times = candidate.time ? std::vector<double>{*candidate.time} : s.times;
        const std::vector<double> positions = candidate.position ? std::vector<double>{*candidate.position} : s.positions;
        for (int replicate = 1; replicate <= result.counts[k]; ++replicate)
            for (const double t : times)
                for (const double x : positions)
                    for (const MeasuredState state : s.states) {
                        Measurement m = candidateRow(c, t, x, state, areaCm2, s.sd.value_or(1.0));
                        m.replicate = std::to_string(replicate);
                        m.line = planned.rows.size() + 2;
                        planned.rows.push_back(m);
                    }
    }
    return planned;
}

// Draws one set of values for the planned rows, as if the assumed constants were true. The model
// gives the expected density of each row, and the scatter follows the likelihood the design was
// made for.
MeasurementSet simulatedMeasurements(const DesignResult& result, std::uint64_t seed) {
    MeasurementSet data = plannedMeasurements(result);
    data.source = "simulated measurements";
    std::vector<RateValues> rates;
    // The planned conditions are numbered differently from the result's, so the constants of each
    // are looked up by its flow. Every planned flow comes from a candidate and is therefore in
    // result.conditions.
    for (const FlowSettings& flow : data.conditions)
        rates.push_back(result.rates[static_cast<std::size_t>(
            std::find(result.conditions.begin(), result.conditions.end(), flow) - result.conditions.begin())]);
    // Each condition on the refinement that settles at its constants, as a fit whose estimate lies
    // there computes it.
    std::vector<Combination> combinations;
    for (std::size_t c = 0; c < data.conditions.size(); ++c) {
        MeasurementSet one;
        one.conditions = {data.conditions[c]};
        // The copied row is renumbered to condition 0, the only one in the set made for this
        // refinement; the row in data keeps its own index, which the model needs later.
        for (Measurement m : data.rows)
            if (m.condition == c) {
                m.condition = 0;
                one.rows.push_back(m);
            }
        // A copy of the settings whose [rates] are replaced by this condition's assumed constants,
        // so that the refinement is chosen where the model will be run.
        FitSettings at = result.settings.fit;
        for (const RateConstant r : allRateConstants) rateValue(at.run.rates, r) = rates[c][static_cast<std::size_t>(r)];
        combinations.push_back(chooseRefinement(at, one).front().combination);
    }
    const ForwardModel model(result.settings.fit.run, data, combinations);
    ForwardModel::Workspace workspace = model.workspace(Engine::exact);
    std::vector<double> values(data.rows.size());
    if (!model.evaluate(std::span<const RateValues>(rates), workspace, values))
        throw FitError("the model fails at the assumed constants; keep them within the stable ranges");
    // One generator serves all rows in order, so a draw depends on the seed and on every row
    // before it: adding or reordering rows changes the values that follow.
    std::mt19937_64 random(seed);
    for (std::size_t k = 0; k < data.rows.size(); ++k) {
        Measurement& m = data.rows[k];
        if (result.likelihood == Likelihood::gaussian) {
            // Gaussian rows are densities, so the placeholder count from candidateRow is removed
            // rather than left as a count of 0.
            m.count.reset();
            m.density = values[k] + m.sd * std::normal_distribution<double>(0.0, 1.0)(random);
            continue;
        }
        // A negative binomial count is a Poisson count whose mean varies from field to field as a
        // gamma variable of mean mu and variance dispersion mu^2.
        double mean = std::max(values[k] * m.area, 0.0);
        const double alpha = result.scatter.dispersion;
        // Shape 1/alpha and scale alpha * mean give the wanted mean and variance. With alpha = 0.2
        // and a mean of 10 the shape is 5 and the scale 2: mean 5 * 2 = 10, variance 5 * 4 = 20 =
        // 0.2 * 10^2. An alpha of 0 leaves the mean as it is, which is plain Poisson.
        if (alpha > 0.0 && mean > 0.0) mean = std::gamma_distribution<double>(1.0 / alpha, alpha * mean)(random);
        // The Poisson distribution needs a mean above 0, and the gamma draw can itself come out as
        // 0, so the mean is tested again here.
        const double count = mean > 0.0 ? static_cast<double>(std::poisson_distribution<long long>(mean)(random)) : 0.0;
        m.count = count;
        m.density = count / m.area;
        // The square root of the count, turned into a density. A count of 0 is treated as 1, so
        // that its sd does not become 0: on 0.02 cm^2 that gives 50, and a count of 9 gives 3 /
        // 0.02 = 150.
        m.sd = std::sqrt(std::max(count, 1.0)) / m.area;
    }
    return data;
}

// Writes the plan as a form to be filled in: every planned row is complete but for its count. The
// flow column is the pump's flow rate if the candidates were given so, and the shear stress
// otherwise.
std::string designCsv(const DesignResult& result) {
    const MeasurementSet planned = plannedMeasurements(result);
    // The pump's flow rate of each planned condition, when the candidates were given so.
    std::vector<std::optional<double>> flowRates(planned.conditions.size());
    // The planned rows keep only the flow settings, so the flow rate is fetched back from a
    // candidate with the same flow.
    for (const DesignCandidate& c : result.candidates)
        for (std::size_t k = 0; k < planned.conditions.size(); ++k)
            if (planned.conditions[k] == c.flow) flowRates[k] = c.flowRate;
    const bool byFlowRate = !result.settings.flowRates.empty();
    std::string text = "# planned by flowchamber-design: fill in each count (cells counted on the field of area_mm2)\n";
    // The plan is filled in at the microscope, away from the table's note.
    if (result.settings.criterion == CriterionKind::target && !result.targetMet)
        text += "# the targets are not met: this is the best design of " + std::to_string(result.added) +
                (result.settings.budget == BudgetKind::fields ? " fields" : " flow conditions") + ", not one that meets them\n";
    text += std::string("time_s,x_star,state,replicate,count,area_mm2,") +
            (byFlowRate ? std::string(flowRateKey) : std::string("shear_stress_dyn_per_cm2")) + "\n";
    for (const Measurement& m : planned.rows) {
        const auto& tau = planned.conditions[m.condition][static_cast<std::size_t>(FlowVariable::shearStress)];
        const std::optional<double> flow = byFlowRate ? flowRates[m.condition] : tau;
        // The two commas in a row after the replicate leave the count column empty. The area goes
        // back from cm^2 to mm^2, the unit in the header, and ten digits keep times and positions
        // close to the values planned.
        text += number(m.time, 10) + "," + number(m.position, 10) + "," + std::string(measuredStateName(m)) + "," + m.replicate +
                ",," + number(m.area * 100.0, 10) + "," + (flow ? number(*flow, 10) : std::string()) + "\n";
    }
    return text;
}

namespace {

// The standard error stands for all three figures: where it is present, both Wald ends must be
// present too.
std::string interval(const Precision& precision, std::size_t j) {
    if (!precision.stdError[j]) return "not pinned down";
    return "[" + number(*precision.waldLower[j], 5) + ", " + number(*precision.waldUpper[j], 5) + "]";
}

// Pads a cell to its column's width. A text that already fills the column gets two spaces instead
// of being cut, so that row moves to the right but its cells stay apart.
std::string column(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    else text += "  ";
    return text;
}

// With a flow rate, the shear stress follows in brackets, as in 0.5 (2); a flow without a shear
// stress shows a dash for it.
std::string flowText(const DesignCandidate& candidate) {
    const auto& tau = candidate.flow[static_cast<std::size_t>(FlowVariable::shearStress)];
    const std::string stress = tau ? number(*tau) : std::string("-");
    return candidate.flowRate ? number(*candidate.flowRate) + " (" + stress + ")" : stress;
}

// A loss that is not finite means that the information leaves some combination of the constants
// undetermined, which the table calls singular.
std::string lossText(double loss) { return std::isfinite(loss) ? number(loss, 5) : std::string("singular"); }

} // namespace

// Lays the result out for reading: what was chosen and how, the precision of each constant now and
// as proposed, strong correlations, the losses, the notes and last the measurements to add. The
// columns for the current state appear only if there were measurements to start from.
std::string designTable(const DesignResult& result) {
    const DesignSettings& s = result.settings;
    const bool fields = s.budget == BudgetKind::fields;
    std::string states;
    for (const MeasuredState state : s.states) states += (states.empty() ? "" : ", ") + std::string(nameOf(state));
    std::string text;
    text += "design: " + std::to_string(result.added) + (fields ? " fields" : " flow conditions") + " added";
    if (result.current) text += " to " + std::to_string(result.measuredRows) + " measurements";
    text += ", chosen by the " + std::string(criterionKey(s.criterion)) + " criterion";
    if (s.robust != Robustness::none)
        text += std::string(s.over == OverScenarios::worst ? ", its worst" : ", its mean") + " over " +
                std::to_string(result.scenarios) + " sets of constants (" + std::string(robustKey(s.robust)) + ")";
    text += "\n";
    text += "likelihood: " + std::string(likelihoodToString(result.likelihood)) +
            (result.likelihood == Likelihood::negativeBinomial ? " (dispersion " + number(result.scatter.dispersion) + ")" : "") +
            (result.likelihood == Likelihood::gaussian ? " (sd " + number(*s.sd) + " cells/cm^2)" : "") + "; " + states +
            " cells counted on each field of " + number(s.areaMm2) + " mm^2\n\n";
    // The widest name plus two spaces, and at least 17: a name of 20 characters makes the column
    // 22 wide, while names of up to 15 leave it at 17.
    const std::size_t nameWidth = std::max<std::size_t>(17, [&] {
        std::size_t w = 0;
        for (const std::string& n : result.names) w = std::max(w, n.size() + 2);
        return w;
    }());
    text += column("constant", nameWidth) + column("assumed", 13);
    if (result.current) text += column("current se", 13) + column("current 95 % (Wald)", 28);
    text += column("proposed se", 13) + "proposed 95 % (Wald)\n";
    for (std::size_t j = 0; j < result.names.size(); ++j) {
        text += column(result.names[j], nameWidth) + column(number(result.values[j]), 13);
        // Two kinds of gap are told apart. A parameter that is new with the proposed design is not
        // measured yet, while one that is measured but left undetermined is not pinned down.
        if (result.current)
            text += column(result.current->stdError[j] ? number(*result.current->stdError[j]) : "-", 13) +
                    column(result.currentlyFitted[j] ? interval(*result.current, j) : "not measured yet", 28);
        text += column(result.proposed.stdError[j] ? number(*result.proposed.stdError[j]) : "-", 13) +
                interval(result.proposed, j) + "\n";
    }
    text += "\n";
    const std::size_t p = result.names.size();
    // Only pairs with b above a are looked at, so each pair is reported once and no constant is
    // compared with itself.
    for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = a + 1; b < p; ++b) {
            const double r = result.proposed.correlation[a * p + b];
            if (std::isfinite(r) && std::abs(r) > correlatedAbove)
                text += "proposed: " + result.names[a] + " and " + result.names[b] + " strongly correlated (r = " +
                        number(r, 4) + ")\n";
        }
    text += "criterion " + std::string(criterionKey(s.criterion)) +
            (s.criterion == CriterionKind::D   ? " (-log det of the information / parameters)"
             : s.criterion == CriterionKind::A ? " (sum of the variances of the log constants)"
                                               : " (largest variance / target^2; at most 1 meets every target)") +
            ": " + (result.current ? "current " + lossText(result.currentLoss) + ", " : std::string()) + "proposed " +
            lossText(result.proposedLoss) + "\n";
    for (const std::string& note : result.notes) text += "note: " + note + "\n";
    text += "\nto add (" + std::string(fields ? "fields of view at each" : "chambers at each flow condition, each filmed at every time and position") +
            "):\n";
    // The header ends in its own two spaces, and its length then serves as the width of the
    // column, so changing the words moves the rows along with them.
    const std::string flowHeader = s.flowRates.empty() ? "shear_stress_dyn_per_cm2  " : "flow_rate_ml_per_min (dyn/cm^2)  ";
    const std::size_t flowWidth = flowHeader.size();
    if (fields) {
        text += flowHeader + "time_s     x_star  fields\n";
        for (std::size_t k = 0; k < result.candidates.size(); ++k) {
            if (result.counts[k] == 0) continue;
            const DesignCandidate& c = result.candidates[k];
            // Under a budget of fields every candidate was made with a time and a position, so
            // both can be dereferenced here.
            text += column(flowText(c), flowWidth) + column(number(*c.time), 11) + column(number(*c.position), 8) +
                    std::to_string(result.counts[k]) + "\n";
        }
    } else {
        text += flowHeader + "chambers\n";
        for (std::size_t k = 0; k < result.candidates.size(); ++k)
            if (result.counts[k] > 0)
                text += column(flowText(result.candidates[k]), flowWidth) + std::to_string(result.counts[k]) + "\n";
    }
    return text;
}

// Writes the same result for programs. Figures that do not exist stay in place as null rather than
// being left out, so a reader finds the same keys whatever the outcome; the pump's flow rate is an
// exception and appears only where it was given.
std::string designJson(const DesignResult& result) {
    using nlohmann::ordered_json;
    const auto optional = [](const std::optional<double>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
    // Serves the current and the proposed precision alike, which works because the current one was
    // laid out over the proposed design's parameters and so fits the same names.
    const auto precisionJson = [&](const Precision& precision) {
        ordered_json out = ordered_json::object();
        ordered_json parameters = ordered_json::object();
        for (std::size_t j = 0; j < result.names.size(); ++j)
            parameters[result.names[j]] = {{"std_error", optional(precision.stdError[j])},
                                           {"log_std_error", optional(precision.logStdError[j])},
                                           {"wald95", {optional(precision.waldLower[j]), optional(precision.waldUpper[j])}},
                                           {"pinned_down", precision.stdError[j].has_value()}};
        out["parameters"] = parameters;
        ordered_json correlation = ordered_json::array();
        const std::size_t p = result.names.size();
        for (std::size_t a = 0; a < p; ++a) {
            ordered_json row = ordered_json::array();
            for (std::size_t b = 0; b < p; ++b) {
                const double r = precision.correlation[a * p + b];
                // JSON has no NaN, so an undefined correlation is written as null on purpose.
                row.push_back(std::isfinite(r) ? ordered_json(r) : ordered_json(nullptr));
            }
            correlation.push_back(row);
        }
        out["correlation"] = correlation;
        out["rank"] = precision.rank;
        ordered_json free = ordered_json::array();
        for (const std::vector<double>& combination : precision.freeCombinations) {
            ordered_json coefficients = ordered_json::object();
            for (std::size_t j = 0; j < p; ++j) coefficients[result.names[j]] = combination[j];
            // Each free combination is given twice, as text for people and as one coefficient per
            // constant for programs.
            free.push_back({{"text", combinationText(combination, result.names)}, {"log_coefficients", coefficients}});
        }
        out["not_pinned_down"] = free;
        out["weakest"] = precision.weakestStdError
                             ? ordered_json{{"text", combinationText(precision.weakestCombination, result.names)},
                                            {"log_std_error", *precision.weakestStdError}}
                             : ordered_json(nullptr);
        return out;
    };
    const DesignSettings& s = result.settings;
    ordered_json json;
    ordered_json assumed = ordered_json::object();
    for (std::size_t j = 0; j < result.names.size(); ++j) assumed[result.names[j]] = result.values[j];
    json["assumed"] = assumed;
    json["likelihood"] = likelihoodToString(result.likelihood);
    json["dispersion"] = result.likelihood == Likelihood::negativeBinomial ? ordered_json(result.scatter.dispersion) : ordered_json(nullptr);
    json["criterion"] = criterionKey(s.criterion);
    ordered_json targets = ordered_json::object();
    for (const auto& [r, t] : s.targets) targets[std::string(keyOf(r))] = t;
    json["targets"] = targets;
    // Null under the D and A criteria, which have no target, so that false can only mean a target
    // that was missed.
    json["target_met"] = s.criterion == CriterionKind::target ? ordered_json(result.targetMet) : ordered_json(nullptr);
    json["robust"] = robustKey(s.robust);
    json["robust_over"] = s.over == OverScenarios::worst ? "worst" : "mean";
    json["scenarios"] = result.scenarios;
    json["budget"] = s.budget == BudgetKind::fields ? "fields" : "conditions";
    json["budget_size"] = s.budgetSize ? ordered_json(*s.budgetSize) : ordered_json(nullptr);
    json["added"] = result.added;
    json["measured"] = result.measuredRows;
    // An infinite loss becomes null, as JSON has no number for it; in the table the same case
    // reads singular.
    json["current_loss"] = std::isfinite(result.currentLoss) ? ordered_json(result.currentLoss) : ordered_json(nullptr);
    json["proposed_loss"] = std::isfinite(result.proposedLoss) ? ordered_json(result.proposedLoss) : ordered_json(nullptr);
    json["current"] = result.current ? precisionJson(*result.current) : ordered_json(nullptr);
    json["proposed"] = precisionJson(result.proposed);
    ordered_json design = ordered_json::array();
    for (std::size_t k = 0; k < result.candidates.size(); ++k) {
        if (result.counts[k] == 0) continue;
        const DesignCandidate& c = result.candidates[k];
        ordered_json row;
        const auto& tau = c.flow[static_cast<std::size_t>(FlowVariable::shearStress)];
        row["shear_stress_dyn_per_cm2"] = tau ? ordered_json(*tau) : ordered_json(nullptr);
        if (c.flowRate) row[std::string(flowRateKey)] = *c.flowRate;
        // Time and position are null for a whole flow condition, which is filmed at all the times
        // and positions of the settings.
        row["time_s"] = c.time ? ordered_json(*c.time) : ordered_json(nullptr);
        row["x_star"] = c.position ? ordered_json(*c.position) : ordered_json(nullptr);
        // The key itself depends on the budget, so a reader must look at the budget entry to know
        // which of the two to expect.
        row[s.budget == BudgetKind::fields ? "fields" : "chambers"] = result.counts[k];
        design.push_back(row);
    }
    json["design"] = design;
    ordered_json states = ordered_json::array();
    for (const MeasuredState state : s.states) states.push_back(nameOf(state));
    json["states"] = states;
    json["area_mm2"] = s.areaMm2;
    json["notes"] = result.notes;
    json["tool_version"] = std::string("flowchamber ") + projectVersion;
    // The ordered JSON type keeps the keys in the order they were added above, so moving an
    // assignment changes the file. The argument 1 puts each entry on its own line, indented by one
    // space per level.
    return json.dump(1) + "\n";
}

} // namespace flowchamber::fit
