#include <flowchamber/fitting/information.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <random>

#include <flowchamber/fitting/fit_error.hpp>
#include <flowchamber/fitting/results.hpp>
#include <flowchamber/kinetics/parallel.hpp>

namespace flowchamber::fit {

namespace {

constexpr double z95 = 1.959963984540054;
// Eigenvalues of the (scaled) information below this share of the largest count as zero: the
// design leaves that combination of the constants free. Well above the rounding of the tangents.
constexpr double singularBelow = 1e-9;
// The expected counts below which a field holds no cells to speak of (the inlet's first steps).
constexpr double leastCount = 1e-12;

double nan() { return std::numeric_limits<double>::quiet_NaN(); }

} // namespace

double informationWeight(const Scatter& scatter, double density, double areaCm2, double sd) {
    switch (scatter.likelihood) {
    case Likelihood::poisson:
    case Likelihood::negativeBinomial: {
        // Of a count of mean mu = v A: (dmu)^2 / var = A^2 g g^T / (mu + alpha mu^2).
        const double mu = density * areaCm2;
        if (!(mu > leastCount)) return 0.0;
        return areaCm2 * areaCm2 / (mu + scatter.dispersion * mu * mu);
    }
    case Likelihood::automatic:
    case Likelihood::gaussian: return sd > 0.0 ? 1.0 / (sd * sd) : 0.0;
    }
    return 0.0;
}

Eigen::MatrixXd informationOf(const Scatter& scatter, double density, const Eigen::VectorXd& derivatives,
                              double areaCm2, double sd) {
    return informationWeight(scatter, density, areaCm2, sd) * derivatives * derivatives.transpose();
}

std::optional<WaldInterval> waldInterval(double estimate, double logVariance) {
    if (!std::isfinite(logVariance) || !(logVariance > 0.0)) return std::nullopt;
    const double se = std::sqrt(logVariance);
    // The delta method: d theta = theta d log theta.
    return WaldInterval{estimate * se, estimate * std::exp(-z95 * se), estimate * std::exp(z95 * se)};
}

Precision precisionOf(const Eigen::MatrixXd& information, std::span<const double> values) {
    const Eigen::Index p = information.rows();
    Precision out;
    out.logStdError.assign(static_cast<std::size_t>(p), std::nullopt);
    out.stdError = out.waldLower = out.waldUpper = out.logStdError;
    out.correlation.assign(static_cast<std::size_t>(p * p), nan());
    if (p == 0) return out;
    // Scaled to unit diagonal, so that a constant whose values are large in its own units does not
    // hide another's null direction; the null directions are mapped back and normalised.
    Eigen::VectorXd scale(p);
    for (Eigen::Index k = 0; k < p; ++k) {
        const double d = information(k, k);
        scale(k) = d > 0.0 && std::isfinite(d) ? 1.0 / std::sqrt(d) : 0.0;
    }
    const Eigen::MatrixXd scaled = scale.asDiagonal() * information * scale.asDiagonal();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(scaled);
    if (eigen.info() != Eigen::Success) return out;
    const Eigen::VectorXd lambda = eigen.eigenvalues();
    const double largest = lambda.cwiseAbs().maxCoeff();
    std::vector<Eigen::VectorXd> null;
    Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(p, p); // the pseudo-inverse, scaled back
    for (Eigen::Index k = 0; k < p; ++k) {
        const Eigen::VectorXd v = eigen.eigenvectors().col(k);
        if (!(largest > 0.0) || lambda(k) <= singularBelow * largest) {
            null.push_back(v);
            continue;
        }
        covariance += v * v.transpose() / lambda(k);
        ++out.rank;
    }
    // A parameter without information of its own is free by itself.
    for (Eigen::Index k = 0; k < p; ++k)
        if (scale(k) == 0.0) {
            Eigen::VectorXd e = Eigen::VectorXd::Zero(p);
            e(k) = 1.0;
            bool already = false;
            for (const Eigen::VectorXd& v : null) already = already || std::abs(v.dot(e)) > 1.0 - 1e-12;
            if (!already) null.push_back(e);
        }
    covariance = scale.asDiagonal() * covariance * scale.asDiagonal();
    // The weakest direction pinned down: the largest variance of a unit combination of the log
    // constants within what the information sees (the top eigenvector of the pseudo-inverse).
    if (out.rank > 0) {
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> spread(covariance);
        if (spread.info() == Eigen::Success && spread.eigenvalues()(p - 1) > 0.0) {
            Eigen::VectorXd v = spread.eigenvectors().col(p - 1);
            Eigen::Index top = 0;
            v.cwiseAbs().maxCoeff(&top);
            if (v(top) < 0.0) v = -v;
            out.weakestCombination.assign(v.data(), v.data() + p);
            out.weakestStdError = std::sqrt(spread.eigenvalues()(p - 1));
        }
    }
    // A parameter is pinned down when no free direction moves it.
    std::vector<bool> pinned(static_cast<std::size_t>(p), true);
    for (const Eigen::VectorXd& v : null) {
        Eigen::VectorXd inLogs = v.cwiseProduct(scale);
        for (Eigen::Index k = 0; k < p; ++k)
            if (scale(k) == 0.0) inLogs(k) = v(k);
        const double norm = inLogs.norm();
        if (norm > 0.0) inLogs /= norm;
        // Each direction with its largest coefficient positive, so that it reads the same every time.
        Eigen::Index top = 0;
        inLogs.cwiseAbs().maxCoeff(&top);
        if (inLogs(top) < 0.0) inLogs = -inLogs;
        out.freeCombinations.emplace_back(inLogs.data(), inLogs.data() + p);
        for (Eigen::Index k = 0; k < p; ++k)
            if (std::abs(inLogs(k)) > 1e-6) pinned[static_cast<std::size_t>(k)] = false;
    }
    for (Eigen::Index k = 0; k < p; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        if (!pinned[i]) continue;
        const std::optional<WaldInterval> wald = waldInterval(values[i], covariance(k, k));
        if (!wald) continue;
        out.logStdError[i] = std::sqrt(covariance(k, k));
        out.stdError[i] = wald->stdError;
        out.waldLower[i] = wald->lower;
        out.waldUpper[i] = wald->upper;
    }
    for (Eigen::Index a = 0; a < p; ++a)
        for (Eigen::Index b = 0; b < p; ++b)
            if (out.logStdError[static_cast<std::size_t>(a)] && out.logStdError[static_cast<std::size_t>(b)])
                out.correlation[static_cast<std::size_t>(a * p + b)] =
                    covariance(a, b) / std::sqrt(covariance(a, a) * covariance(b, b));
    return out;
}

std::string combinationText(std::span<const double> coefficients, std::span<const std::string> names) {
    double largest = 0.0;
    for (const double c : coefficients) largest = std::max(largest, std::abs(c));
    std::string text;
    for (std::size_t k = 0; k < coefficients.size(); ++k) {
        const double c = coefficients[k] / (largest > 0.0 ? largest : 1.0);
        if (std::abs(c) < 0.05) continue;
        char number[32];
        std::snprintf(number, sizeof number, "%.2f ", std::abs(c));
        const bool one = std::abs(std::abs(c) - 1.0) < 0.005;
        text += text.empty() ? (c < 0.0 ? "-" : "") : (c < 0.0 ? " - " : " + ");
        text += (one ? std::string() : std::string(number)) + "log " + names[k];
    }
    return text;
}

std::vector<Eigen::MatrixXd> measurementInformation(const FitSettings& settings, const MeasurementSet& data,
                                                    std::span<const RateValues> ratesPerCondition,
                                                    std::span<const InformationParameter> parameters,
                                                    const Scatter& scatter) {
    const std::size_t p = parameters.size();
    const std::size_t conditions = data.conditions.size();
    std::vector<Eigen::MatrixXd> out(data.rows.size(), Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(p),
                                                                             static_cast<Eigen::Index>(p)));
    // Per condition: the constants its tangents are taken of, and which parameter each moves.
    std::vector<std::vector<RateConstant>> constants(conditions);
    std::vector<std::vector<std::size_t>> parameterOf(conditions);
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t c = 0; c < conditions; ++c)
            if (!parameters[j].condition || *parameters[j].condition == c) {
                constants[c].push_back(parameters[j].constant);
                parameterOf[c].push_back(j);
            }
    std::vector<std::string> failures(conditions);
    parallelFor(conditions, threadCount(settings.threads, conditions), [&](unsigned, std::size_t c) {
        // Condition c alone, its grid and exchanges settled at its own constants.
        MeasurementSet one;
        one.source = data.source;
        one.conditions = {data.conditions[c]};
        one.weighting = data.weighting;
        std::vector<std::size_t> rows;
        for (std::size_t k = 0; k < data.rows.size(); ++k)
            if (data.rows[k].condition == c) {
                rows.push_back(k);
                Measurement m = data.rows[k];
                m.condition = 0;
                one.rows.push_back(m);
            }
        if (rows.empty()) return;
        FitSettings at = settings;
        at.threads = 1;
        for (const RateConstant r : allRateConstants)
            rateValue(at.run.rates, r) = ratesPerCondition[c][static_cast<std::size_t>(r)];
        const std::vector<RefinementChoice> choice = chooseRefinement(at, one);
        if (!choice.front().ok) {
            failures[c] = "the model fails at these constants";
            return;
        }
        const ForwardModel model(settings.run, one, std::vector<Combination>{choice.front().combination});
        ForwardModel::Workspace workspace = model.workspace(Engine::exact);
        std::vector<double> values(one.rows.size());
        std::vector<std::vector<double>> tangents(constants[c].size(), std::vector<double>(one.rows.size()));
        if (!model.evaluateConditionWithTangents(0, ratesPerCondition[c], constants[c], workspace, values, tangents)) {
            failures[c] = "the model fails at these constants";
            return;
        }
        Eigen::VectorXd g(static_cast<Eigen::Index>(p));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Measurement& m = one.rows[i];
            g.setZero();
            for (std::size_t t = 0; t < constants[c].size(); ++t)
                g(static_cast<Eigen::Index>(parameterOf[c][t])) = tangents[t][i];
            const double sd = scatter.sd > 0.0 ? scatter.sd : m.sd;
            out[rows[i]] = informationOf(scatter, values[i], g, m.area, sd);
        }
    });
    for (std::size_t c = 0; c < conditions; ++c)
        if (!failures[c].empty()) {
            const std::string label = conditionLabel(data.conditions[c]);
            throw FitError(failures[c] + (label.empty() ? "" : " (" + label + ")") +
                           "; keep the constants within the stable ranges");
        }
    return out;
}

namespace {

// Each scenario's information of a design, with the ridge that ranks singular designs.
struct Evaluator {
    const ExchangeProblem& problem;
    std::vector<double> ridge; // per scenario
    // The largest of several values (targets, scenarios) has kinks where two are equal, at which
    // swapping single candidates stalls; the search first takes the power mean of order `smoothing`
    // in its place (0: the largest itself), which is smooth and tends to it as the order grows.
    mutable double smoothing = 0.0;

    double largestOf(const std::vector<double>& values) const {
        double top = 0.0;
        for (const double v : values) top = std::max(top, v);
        if (smoothing <= 0.0 || !std::isfinite(top) || !(top > 0.0)) return values.empty() ? 0.0 : top;
        double sum = 0.0;
        for (const double v : values) sum += std::pow(v / top, smoothing);
        return top * std::pow(sum / static_cast<double>(values.size()), 1.0 / smoothing);
    }

    explicit Evaluator(const ExchangeProblem& p) : problem(p) {
        for (std::size_t s = 0; s < p.fixed.size(); ++s) {
            double trace = p.fixed[s].trace();
            for (const Eigen::MatrixXd& m : p.candidates[s]) trace += m.trace();
            const double n = static_cast<double>(p.candidates[s].size() + 1) * static_cast<double>(std::max<Eigen::Index>(p.fixed[s].rows(), 1));
            ridge.push_back(std::max(1e-9 * trace / n, 1e-300));
        }
    }

    double scenarioLoss(const Eigen::MatrixXd& m, double ridgeOf,
                        const std::vector<std::pair<std::size_t, double>>& targets) const {
        const Eigen::Index p = m.rows();
        const Eigen::MatrixXd regular = ridgeOf > 0.0 ? Eigen::MatrixXd(m + ridgeOf * Eigen::MatrixXd::Identity(p, p)) : m;
        const Eigen::LDLT<Eigen::MatrixXd> ldlt(regular);
        const Eigen::VectorXd d = ldlt.vectorD();
        if (ldlt.info() != Eigen::Success || !(d.minCoeff() > 0.0)) return std::numeric_limits<double>::infinity();
        switch (problem.criterion.kind) {
        case CriterionKind::D: return -d.array().log().sum() / static_cast<double>(p);
        case CriterionKind::A: return ldlt.solve(Eigen::MatrixXd::Identity(p, p)).trace();
        case CriterionKind::target: {
            std::vector<double> ratios;
            for (const auto& [k, target] : targets) {
                Eigen::VectorXd e = Eigen::VectorXd::Zero(p);
                e(static_cast<Eigen::Index>(k)) = 1.0;
                ratios.push_back(e.dot(ldlt.solve(e)) / (target * target));
            }
            return largestOf(ratios);
        }
        }
        return 0.0;
    }

    // The target criterion's loss from a singular information's figures: infinite when a targeted
    // parameter is not pinned down.
    double targetLossOf(const Precision& precision, const std::vector<std::pair<std::size_t, double>>& targets) const {
        std::vector<double> ratios;
        for (const auto& [k, target] : targets) {
            const std::optional<double> se = precision.logStdError[k];
            if (!se) return std::numeric_limits<double>::infinity();
            ratios.push_back(*se * *se / (target * target));
        }
        return largestOf(ratios);
    }

    // The criterion's loss of each scenario's information `ms`, over the parameters `fitted`;
    // `regularised`: with the ridge (the search), else as it is (the report).
    double lossOf(const std::vector<Eigen::MatrixXd>& ms, const std::vector<std::size_t>& fitted, bool regularised) const {
        const bool all = ms.empty() || fitted.size() == static_cast<std::size_t>(ms.front().rows());
        std::vector<std::pair<std::size_t, double>> targets;
        for (const auto& [k, target] : problem.criterion.targets) {
            const auto at = std::find(fitted.begin(), fitted.end(), k);
            if (at != fitted.end()) targets.emplace_back(static_cast<std::size_t>(at - fitted.begin()), target);
        }
        Eigen::VectorXi index(static_cast<Eigen::Index>(fitted.size()));
        for (std::size_t k = 0; k < fitted.size(); ++k) index(static_cast<Eigen::Index>(k)) = static_cast<int>(fitted[k]);
        double sum = 0.0;
        std::vector<double> each;
        for (std::size_t s = 0; s < ms.size(); ++s) {
            const Eigen::MatrixXd m = all ? ms[s] : Eigen::MatrixXd(ms[s](index, index));
            double l = fitted.empty() ? std::numeric_limits<double>::infinity()
                                      : scenarioLoss(m, regularised ? ridge[s] : 0.0, targets);
            if (!regularised && (std::isfinite(l) || problem.criterion.kind == CriterionKind::target)) {
                // A singular information has no finite loss; LDLT may still find tiny positive pivots.
                // A target judges only its constants: one that no free direction moves keeps the
                // variance the information gives it, whatever another free constant does (a constant
                // no count sees leaves the targeted one as pinned down as without it).
                const Precision precision = precisionOf(m, std::vector<double>(static_cast<std::size_t>(m.rows()), 1.0));
                if (precision.rank < m.rows())
                    l = problem.criterion.kind == CriterionKind::target ? targetLossOf(precision, targets)
                                                                        : std::numeric_limits<double>::infinity();
            }
            each.push_back(l);
            sum += l;
        }
        if (problem.over == OverScenarios::mean) return sum / static_cast<double>(ms.size());
        // The D criterion's -log det may be negative: its worst is taken as it is.
        double worst = -std::numeric_limits<double>::infinity();
        for (const double l : each) worst = std::max(worst, l);
        return problem.criterion.kind == CriterionKind::D || each.size() == 1 ? worst : largestOf(each);
    }

    // Each scenario's information of a design.
    std::vector<Eigen::MatrixXd> informationOf(std::span<const int> counts) const {
        std::vector<Eigen::MatrixXd> ms = problem.fixed;
        for (std::size_t s = 0; s < ms.size(); ++s)
            for (std::size_t c = 0; c < counts.size(); ++c)
                if (counts[c] > 0) ms[s] += counts[c] * problem.candidates[s][c];
        return ms;
    }

    double loss(std::span<const int> counts, bool regularised) const {
        return lossOf(informationOf(counts), fittedParameters(problem, counts), regularised);
    }
};

// A design as the search changes it one candidate at a time: its counts, each scenario's
// information, and how many of its candidates measure each flow condition (which parameters it
// fits), kept up to date so that trying a candidate costs a matrix sum, not a design's.
class SearchDesign {
public:
    SearchDesign(const Evaluator& evaluator, std::vector<int> counts)
        : evaluator_(evaluator), problem_(evaluator.problem), counts_(std::move(counts)),
          information_(evaluator.informationOf(counts_)), trial_(information_) {
        std::size_t conditions = problem_.measuredConditions.size();
        for (const std::size_t c : problem_.candidateCondition) conditions = std::max(conditions, c + 1);
        taken_.assign(conditions, 0);
        for (std::size_t k = 0; k < counts_.size(); ++k)
            if (!problem_.candidateCondition.empty()) taken_[problem_.candidateCondition[k]] += counts_[k];
    }
    const std::vector<int>& counts() const { return counts_; }
    void add(std::size_t k, int by) {
        counts_[k] += by;
        for (std::size_t s = 0; s < information_.size(); ++s) information_[s] += by * problem_.candidates[s][k];
        if (!problem_.candidateCondition.empty()) taken_[problem_.candidateCondition[k]] += by;
    }
    // The loss with candidate k taken once more (by = 1) or once less (by = -1), the design unchanged.
    double lossWith(std::size_t k, int by) {
        for (std::size_t s = 0; s < information_.size(); ++s) trial_[s] = information_[s] + by * problem_.candidates[s][k];
        if (!problem_.candidateCondition.empty()) taken_[problem_.candidateCondition[k]] += by;
        const double l = evaluator_.lossOf(trial_, fitted(), true);
        if (!problem_.candidateCondition.empty()) taken_[problem_.candidateCondition[k]] -= by;
        return l;
    }
    double loss() const { return evaluator_.lossOf(information_, fitted(), true); }

private:
    std::vector<std::size_t> fitted() const {
        const std::size_t p = information_.empty() ? 0 : static_cast<std::size_t>(information_.front().rows());
        std::vector<std::size_t> out;
        for (std::size_t j = 0; j < p; ++j) {
            const std::optional<std::size_t> c = j < problem_.parameterCondition.size() ? problem_.parameterCondition[j] : std::nullopt;
            if (!c || (*c < problem_.measuredConditions.size() && problem_.measuredConditions[*c]) ||
                (*c < taken_.size() && taken_[*c] > 0))
                out.push_back(j);
        }
        return out;
    }
    const Evaluator& evaluator_;
    const ExchangeProblem& problem_;
    std::vector<int> counts_;
    std::vector<Eigen::MatrixXd> information_, trial_;
    std::vector<int> taken_; // per condition, the candidates taken that measure it
};

// Swaps `step` fields of one taken candidate for another while the loss falls, the best swap each
// time, then half as many, down to one: a large design moves its mass in few passes.
int improve(SearchDesign& design, double& loss, int firstStep) {
    int exchanges = 0;
    const std::size_t n = design.counts().size();
    for (int step = std::max(firstStep, 1); step >= 1; step /= 2) {
        for (int pass = 0; pass < 1000; ++pass) {
            double best = loss;
            std::size_t from = n, to = n;
            for (std::size_t i = 0; i < n; ++i) {
                if (design.counts()[i] < step) continue;
                design.add(i, -step);
                for (std::size_t j = 0; j < n; ++j) {
                    if (j == i) continue;
                    const double l = design.lossWith(j, step);
                    if (l < best - 1e-12 * std::abs(best)) {
                        best = l;
                        from = i;
                        to = j;
                    }
                }
                design.add(i, step);
            }
            if (from == n) break;
            design.add(from, -step);
            design.add(to, step);
            loss = best;
            ++exchanges;
        }
    }
    return exchanges;
}

} // namespace

std::vector<std::size_t> fittedParameters(const ExchangeProblem& problem, std::span<const int> counts) {
    const std::size_t p = problem.fixed.empty() ? 0 : static_cast<std::size_t>(problem.fixed.front().rows());
    std::vector<std::size_t> fitted;
    for (std::size_t j = 0; j < p; ++j) {
        const std::optional<std::size_t> condition = j < problem.parameterCondition.size() ? problem.parameterCondition[j] : std::nullopt;
        bool measured = !condition || (*condition < problem.measuredConditions.size() && problem.measuredConditions[*condition]);
        for (std::size_t c = 0; !measured && c < counts.size(); ++c)
            measured = counts[c] > 0 && problem.candidateCondition[c] == *condition;
        if (measured) fitted.push_back(j);
    }
    return fitted;
}

double designLoss(const ExchangeProblem& problem, std::span<const int> counts) {
    return Evaluator(problem).loss(counts, false);
}

ExchangeResult exchangeDesign(const ExchangeProblem& problem, int size, int starts, std::uint64_t seed,
                              DesignObserver* observer) {
    const Evaluator evaluator(problem);
    const std::size_t n = problem.candidates.empty() ? 0 : problem.candidates.front().size();
    ExchangeResult best;
    best.counts.assign(n, 0);
    best.loss = std::numeric_limits<double>::infinity();
    if (n == 0 || size <= 0) {
        best.loss = designLoss(problem, best.counts);
        return best;
    }
    std::mt19937_64 random(seed);
    double bestSearch = std::numeric_limits<double>::infinity();
    // Fields are placed and moved in steps of about a sixty-fourth of the design, then finer.
    const int step = std::max(size / 64, 1);
    const std::size_t p = problem.fixed.empty() ? 0 : static_cast<std::size_t>(problem.fixed.front().rows());
    for (int start = 0; start < std::max(starts, 1); ++start) {
        SearchDesign design(evaluator, std::vector<int>(n, 0));
        int placed = 0;
        if (start > 0) {
            // Another start: a field at each of as many random candidates as there are parameters
            // (fewer in a small design), the rest placed greedily from there.
            std::uniform_int_distribution<std::size_t> any(0, n - 1);
            for (std::size_t k = 0; k < p && placed < size; ++k, ++placed) design.add(any(random), 1);
        }
        // Greedy: each step the candidate that lowers the loss most.
        while (placed < size) {
            const int by = std::min(step, size - placed);
            double lowest = std::numeric_limits<double>::infinity();
            std::size_t pick = 0;
            for (std::size_t j = 0; j < n; ++j) {
                const double l = design.lossWith(j, by);
                if (l < lowest) {
                    lowest = l;
                    pick = j;
                }
            }
            design.add(pick, by);
            placed += by;
        }
        // For the largest of several values, first on its smooth stand-ins, then on itself.
        const bool kinked = problem.criterion.kind == CriterionKind::target
                                ? problem.criterion.targets.size() > 1 || problem.fixed.size() > 1
                                : problem.over == OverScenarios::worst && problem.fixed.size() > 1 &&
                                      problem.criterion.kind != CriterionKind::D;
        for (const double order : kinked ? std::vector<double>{8.0, 32.0, 128.0} : std::vector<double>{}) {
            evaluator.smoothing = order;
            double smooth = design.loss();
            best.exchanges += improve(design, smooth, step);
        }
        evaluator.smoothing = 0.0;
        double loss = design.loss();
        best.exchanges += improve(design, loss, step);
        if (loss < bestSearch) {
            bestSearch = loss;
            best.counts = design.counts();
        }
        if (observer) observer->startSearched(size, start + 1, std::max(starts, 1), best.exchanges);
    }
    best.loss = designLoss(problem, best.counts);
    return best;
}

ExchangeResult smallestDesignMeetingTargets(const ExchangeProblem& problem, int largest, int starts,
                                            std::uint64_t seed, DesignObserver* observer) {
    const auto judged = [&](int size) {
        ExchangeResult at = exchangeDesign(problem, size, starts, seed, observer);
        if (observer) observer->sizeJudged(size, at.loss);
        return at;
    };
    const auto meets = [](const ExchangeResult& r) { return r.loss <= 1.0; };
    int low = 0; // the largest size known not to meet the targets
    ExchangeResult met;
    int size = 1;
    for (;; size = std::min(2 * size, largest)) {
        met = judged(size);
        if (meets(met) || size == largest) break;
        low = size;
    }
    if (!meets(met)) return met;
    int high = size;
    while (high - low > 1) {
        const int mid = low + (high - low) / 2;
        ExchangeResult at = judged(mid);
        if (meets(at)) {
            high = mid;
            met = std::move(at);
        } else {
            low = mid;
        }
    }
    return met;
}

} // namespace flowchamber::fit
