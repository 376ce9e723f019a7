/*
 * Turns model densities into the residuals the solver squares and sums, then scores the finished
 * fit under the same likelihood. An automatic choice is settled by likelihoodFor first;
 * likelihoodResiduals then serves the solver, and likelihoodAtEstimate fills in the final
 * statistics. Counts are compared with the mean from expectedCount, which is held above zero so
 * that its logarithm exists. The count likelihoods dereference every row's count, so they need
 * data that was read with counts.
 */
#include "likelihoods.hpp"

#include <algorithm>
#include <cmath>

namespace flowchamber::fit {

namespace {

// Positive where the model lies above the measurement. Rounding can leave a square that should be
// 0 slightly negative, and the clamp keeps sqrt from returning NaN.
double signedRoot(double fittedMinusMeasured, double square) {
    const double root = std::sqrt(std::max(square, 0.0));
    return fittedMinusMeasured < 0.0 ? -root : root;
}

} // namespace

Likelihood likelihoodFor(Likelihood asked, const MeasurementSet& data) {
    if (asked != Likelihood::automatic) return asked;
    // Counts that come with an sd of their own stay Gaussian, so that the given sd is used.
    return data.hasCounts() && data.weighting == Weighting::countingError ? Likelihood::poisson : Likelihood::gaussian;
}

// The ratio of gamma functions is summed term by term where 1/alpha is so large that lgamma would
// lose the digits.
double negativeBinomialLogPmf(double y, double mu, double alpha) {
    const double k = 1.0 / alpha;
    double gammaRatio = 0.0; // lgamma(y + k) - lgamma(k) + y log(alpha)
    if (k < 1e5 || y > 1e4) {
        gammaRatio = std::lgamma(y + k) - std::lgamma(k) + y * std::log(alpha);
    } else {
        // The same ratio as a sum of log(1 + alpha j) for j = 0 ... y - 1: y = 3 and alpha = 1e-6
        // give about 0 + 1e-6 + 2e-6. The test above caps the loop at 10,000 terms.
        for (double j = 0.0; j < y; j += 1.0) gammaRatio += std::log1p(alpha * j);
    }
    const double logMu = y > 0.0 ? y * std::log(mu) : 0.0;
    return gammaRatio + logMu - y * std::log1p(alpha * mu) - std::lgamma(y + 1.0) - std::log1p(alpha * mu) / alpha;
}

double poissonLogPmf(double y, double mu) { return (y > 0.0 ? y * std::log(mu) : 0.0) - mu - std::lgamma(y + 1.0); }

// For y = 4 and mu = 2 this is 2 (4 log 2 - 2) = 1.545, which the solver sees as the residual
// -1.243. A count of 0 leaves 2 mu.
double poissonDeviance(double y, double mu) {
    return std::max(2.0 * ((y > 0.0 ? y * std::log(y / mu) : 0.0) - (y - mu)), 0.0);
}

double expectedCount(const Measurement& measurement, double density) {
    return std::max(density * measurement.area, leastExpectedCount);
}

int residualCount(Likelihood likelihood, std::size_t measurements) {
    return static_cast<int>(measurements) * (likelihood == Likelihood::negativeBinomial ? 2 : 1);
}

bool likelihoodResiduals(Likelihood likelihood, const MeasurementSet& data, std::span<const double> values,
                         double alpha, double* residuals) {
    const std::size_t n = data.rows.size();
    for (std::size_t k = 0; k < n; ++k) {
        const Measurement& m = data.rows[k];
        switch (likelihood) {
        case Likelihood::automatic:
        case Likelihood::gaussian: residuals[k] = (values[k] - m.density) / m.sd; break;
        case Likelihood::poisson: {
            const double mu = expectedCount(m, values[k]);
            residuals[k] = signedRoot(mu - *m.count, poissonDeviance(*m.count, mu));
            break;
        }
        case Likelihood::negativeBinomial: {
            const double mu = expectedCount(m, values[k]);
            const double y = *m.count;
            // No mean makes y likelier at this alpha than mu = y, so the first residual is 0
            // there. The second puts back what the difference took away; without it the fit of
            // alpha would miss a term that depends on alpha.
            const double atCount = negativeBinomialLogPmf(y, y, alpha);
            residuals[k] = signedRoot(mu - y, 2.0 * (atCount - negativeBinomialLogPmf(y, mu, alpha)));
            residuals[n + k] = std::sqrt(std::max(-2.0 * atCount, 0.0));
            break;
        }
        }
        if (!std::isfinite(residuals[k])) return false;
    }
    return true;
}

void likelihoodAtEstimate(const MeasurementSet& data, std::span<const double> fitted, double alpha,
                          FitResult& result) {
    const std::size_t n = data.rows.size();
    result.fittedSd.assign(n, 0.0);
    // result.likelihood must be settled by now: anything but gaussian goes to the branch that
    // reads counts.
    if (result.likelihood == Likelihood::gaussian) {
        result.reducedChiSquare = result.weightedRss / result.dof;
        const bool equal = data.weighting == Weighting::equal;
        // Under equal weights the scatter of the measurements is known only from the residuals, and
        // its sd is a parameter of the likelihood (at its maximum, RSS / n).
        result.varianceScale = equal ? result.reducedChiSquare : 1.0;
        if (equal) {
            result.logLikelihood =
                -0.5 * static_cast<double>(n) * (std::log(2.0 * M_PI * result.weightedRss / static_cast<double>(n)) + 1.0);
            // Changed in place, so a second call on the same result would count the sd again. AIC
            // and BIC have to be computed after this.
            ++result.parameterCount;
        } else {
            double logSd = 0.0;
            for (const Measurement& m : data.rows) logSd += std::log(m.sd);
            result.logLikelihood = -0.5 * result.weightedRss - logSd - 0.5 * static_cast<double>(n) * std::log(2.0 * M_PI);
        }
        for (std::size_t k = 0; k < n; ++k) result.fittedSd[k] = equal ? std::sqrt(result.reducedChiSquare) : data.rows[k].sd;
    } else {
        double pearson = 0.0, logLikelihood = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const Measurement& m = data.rows[k];
            const double mu = expectedCount(m, fitted[k]);
            // alpha has to be 0 for a Poisson fit, which leaves the variance at mu.
            const double variance = mu + alpha * mu * mu;
            pearson += (*m.count - mu) * (*m.count - mu) / variance;
            logLikelihood += result.likelihood == Likelihood::poisson ? poissonLogPmf(*m.count, mu)
                                                                      : negativeBinomialLogPmf(*m.count, mu, alpha);
            // From counts back to densities: an expected Poisson count of 16 in 0.01 cm^2 has an
            // sd of 4 cells, or 400 cells/cm^2.
            result.fittedSd[k] = std::sqrt(variance) / m.area;
        }
        result.reducedChiSquare = pearson / result.dof;
        result.deviancePerDof = result.weightedRss / result.dof;
        result.logLikelihood = logLikelihood;
        result.varianceScale = 1.0;
    }
    result.aic = 2.0 * result.parameterCount - 2.0 * result.logLikelihood;
    result.bic = result.parameterCount * std::log(static_cast<double>(n)) - 2.0 * result.logLikelihood;
}

} // namespace flowchamber::fit
