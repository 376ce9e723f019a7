// The likelihoods' own terms (the probabilities of a count, the residuals the solver sums and the
// log likelihood at the estimate) against Boost's distributions, which compute the same
// probabilities by other means (incomplete beta and gamma functions).
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <boost/math/distributions/negative_binomial.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <gtest/gtest.h>

#include "fitting/likelihoods.hpp"

namespace flowchamber::fit {
namespace {

// log P(y) of a count of mean mu whose variance is mu + alpha mu^2: Boost's negative binomial of
// r = 1/alpha successes with success fraction r / (r + mu).
double referenceNegativeBinomialLog(double y, double mu, double alpha) {
    const double r = 1.0 / alpha;
    return std::log(boost::math::pdf(boost::math::negative_binomial_distribution<double>(r, r / (r + mu)), y));
}

double referencePoissonLog(double y, double mu) {
    if (mu == 0.0) return y == 0.0 ? 0.0 : -std::numeric_limits<double>::infinity();
    return std::log(boost::math::pdf(boost::math::poisson_distribution<double>(mu), y));
}

struct CountCase {
    std::string name;
    double y, mu, alpha;
};

std::string caseName(const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; }
void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

class CountProbability : public ::testing::TestWithParam<CountCase> {};

// Cells on a field: none, a few, many; the dispersion large, moderate, and so small (1/alpha of 1e7
// and more) that the ratio of gamma functions is summed term by term, where lgamma of 1e7 and more
// would lose the digits.
INSTANTIATE_TEST_SUITE_P(LikelihoodTerms, CountProbability,
                         ::testing::Values(CountCase{"NoCellsCounted", 0.0, 3.5, 0.2},
                                           CountCase{"AFewCells", 7.0, 3.5, 0.2},
                                           CountCase{"ScatterAboveTheMean", 40.0, 12.0, 1.5},
                                           CountCase{"MeanNearZero", 3.0, 0.01, 0.5},
                                           CountCase{"NearlyPoissonFewCells", 150.0, 140.0, 1e-7},
                                           CountCase{"NearlyPoissonManyCells", 9000.0, 8900.0, 1e-8}),
                         caseName);

TEST_P(CountProbability, NegativeBinomialAndPoissonMatchBoost) {
    const CountCase& c = GetParam();
    EXPECT_NEAR(negativeBinomialLogPmf(c.y, c.mu, c.alpha), referenceNegativeBinomialLog(c.y, c.mu, c.alpha), 1e-9);
    EXPECT_NEAR(poissonLogPmf(c.y, c.mu), referencePoissonLog(c.y, c.mu), 1e-9);
    // The deviance of one count: twice the log likelihood ratio of the count's own mean against mu.
    EXPECT_NEAR(poissonDeviance(c.y, c.mu), 2.0 * (referencePoissonLog(c.y, c.y) - referencePoissonLog(c.y, c.mu)),
                1e-9);
}

// Four fields of 2 mm^2 (0.02 cm^2), with the model's densities at them.
MeasurementSet countsOnFields(Weighting weighting) {
    MeasurementSet data;
    data.source = "fields.csv";
    data.weighting = weighting;
    data.conditions.resize(1);
    const double counts[] = {0.0, 12.0, 30.0, 7.0};
    const double sds[] = {3.0, 4.0, 6.0, 2.5};
    for (std::size_t k = 0; k < 4; ++k) {
        Measurement m;
        m.area = 0.02;
        m.count = counts[k];
        m.density = counts[k] / m.area;
        m.sd = weighting == Weighting::givenSd ? sds[k] / m.area : 1.0;
        m.line = k + 2;
        data.rows.push_back(m);
    }
    return data;
}
const std::vector<double> modelDensities = {150.0, 500.0, 1800.0, 260.0}; // cells/cm^2

// The residuals square and sum to -2 log L of the counts (the negative binomial exactly, with one
// residual per count for the dispersion; the Poisson up to the constant of the counts' own means),
// each with the sign of model - measured; the Gaussian's is (model - measured) / sd.
TEST(LikelihoodTerms, ResidualsSquareToMinusTwiceTheLogLikelihood) {
    const double alpha = 0.3;
    const MeasurementSet data = countsOnFields(Weighting::countingError);
    const std::size_t n = data.rows.size();
    ASSERT_EQ(residualCount(Likelihood::negativeBinomial, n), 8);
    ASSERT_EQ(residualCount(Likelihood::poisson, n), 4);
    std::vector<double> residuals(2 * n);
    ASSERT_TRUE(likelihoodResiduals(Likelihood::negativeBinomial, data, modelDensities, alpha, residuals.data()));
    double squares = 0.0, minusTwiceLog = 0.0;
    for (std::size_t k = 0; k < 2 * n; ++k) squares += residuals[k] * residuals[k];
    for (std::size_t k = 0; k < n; ++k) {
        const double mu = modelDensities[k] * data.rows[k].area;
        minusTwiceLog -= 2.0 * referenceNegativeBinomialLog(*data.rows[k].count, mu, alpha);
        EXPECT_EQ(residuals[k] > 0.0, mu > *data.rows[k].count) << "count " << k;
    }
    EXPECT_NEAR(squares, minusTwiceLog, 1e-9 * minusTwiceLog);

    ASSERT_TRUE(likelihoodResiduals(Likelihood::poisson, data, modelDensities, 0.0, residuals.data()));
    for (std::size_t k = 0; k < n; ++k) {
        const double y = *data.rows[k].count, mu = modelDensities[k] * data.rows[k].area;
        EXPECT_NEAR(residuals[k] * residuals[k], 2.0 * (referencePoissonLog(y, y) - referencePoissonLog(y, mu)), 1e-9)
            << "count " << k;
        EXPECT_EQ(residuals[k] > 0.0, mu > y) << "count " << k;
    }

    const MeasurementSet densities = countsOnFields(Weighting::givenSd);
    ASSERT_TRUE(likelihoodResiduals(Likelihood::gaussian, densities, modelDensities, 0.0, residuals.data()));
    for (std::size_t k = 0; k < n; ++k)
        EXPECT_DOUBLE_EQ(residuals[k], (modelDensities[k] - densities.rows[k].density) / densities.rows[k].sd);
}

// A model density at or below zero is taken as the least expected count, which has a likelihood;
// an sd so small that the residual overflows makes the residuals unusable.
TEST(LikelihoodTerms, NegativeDensitiesAndOverflowingResiduals) {
    MeasurementSet data = countsOnFields(Weighting::givenSd);
    EXPECT_EQ(expectedCount(data.rows[0], -5.0), leastExpectedCount);
    EXPECT_EQ(expectedCount(data.rows[1], 500.0), 500.0 * 0.02);
    std::vector<double> residuals(8);
    const std::vector<double> belowZero = {-5.0, 500.0, 1800.0, 260.0};
    ASSERT_TRUE(likelihoodResiduals(Likelihood::poisson, countsOnFields(Weighting::countingError), belowZero, 0.0,
                                    residuals.data()));
    EXPECT_NEAR(residuals[0] * residuals[0], 2.0 * leastExpectedCount, 1e-20); // no cells counted: 2 mu

    data.rows[2].sd = 1e-310;
    EXPECT_FALSE(likelihoodResiduals(Likelihood::gaussian, data, modelDensities, 0.0, residuals.data()));
}

// The log likelihood at the estimate, against Boost's densities: Gaussian with the given sds, or
// under equal weights with the sd at its maximum likelihood (sqrt(RSS / n), one parameter more);
// the negative binomial with the Pearson chi-square per degree of freedom and each count's sd.
TEST(LikelihoodTerms, LogLikelihoodAtTheEstimateMatchesBoost) {
    const auto start = [](Likelihood likelihood, const MeasurementSet& data, const std::vector<double>& residuals) {
        FitResult result;
        result.likelihood = likelihood;
        for (std::size_t k = 0; k < data.rows.size(); ++k) result.weightedRss += residuals[k] * residuals[k];
        result.parameterCount = 2;
        result.dof = static_cast<int>(data.rows.size()) - 2;
        return result;
    };
    const std::size_t n = 4;
    std::vector<double> residuals(2 * n);

    const MeasurementSet given = countsOnFields(Weighting::givenSd);
    ASSERT_TRUE(likelihoodResiduals(Likelihood::gaussian, given, modelDensities, 0.0, residuals.data()));
    FitResult withSds = start(Likelihood::gaussian, given, residuals);
    likelihoodAtEstimate(given, modelDensities, 0.0, withSds);
    double expected = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        expected += std::log(boost::math::pdf(boost::math::normal_distribution<double>(modelDensities[k], given.rows[k].sd),
                                              given.rows[k].density));
    EXPECT_NEAR(withSds.logLikelihood, expected, 1e-9 * std::abs(expected));
    EXPECT_EQ(withSds.parameterCount, 2);
    EXPECT_EQ(withSds.varianceScale, 1.0);
    EXPECT_DOUBLE_EQ(withSds.fittedSd[2], given.rows[2].sd);
    EXPECT_NEAR(withSds.aic, 2.0 * 2 - 2.0 * expected, 1e-9 * std::abs(expected));
    EXPECT_NEAR(withSds.bic, 2.0 * std::log(4.0) - 2.0 * expected, 1e-9 * std::abs(expected));

    MeasurementSet equal = countsOnFields(Weighting::equal);
    ASSERT_TRUE(likelihoodResiduals(Likelihood::gaussian, equal, modelDensities, 0.0, residuals.data()));
    FitResult unweighted = start(Likelihood::gaussian, equal, residuals);
    likelihoodAtEstimate(equal, modelDensities, 0.0, unweighted);
    const double sd = std::sqrt(unweighted.weightedRss / static_cast<double>(n));
    expected = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        expected += std::log(boost::math::pdf(boost::math::normal_distribution<double>(modelDensities[k], sd),
                                              equal.rows[k].density));
    EXPECT_NEAR(unweighted.logLikelihood, expected, 1e-9 * std::abs(expected));
    EXPECT_EQ(unweighted.parameterCount, 3);
    EXPECT_DOUBLE_EQ(unweighted.varianceScale, unweighted.weightedRss / 2.0);

    const double alpha = 0.3;
    const MeasurementSet counts = countsOnFields(Weighting::countingError);
    ASSERT_TRUE(likelihoodResiduals(Likelihood::negativeBinomial, counts, modelDensities, alpha, residuals.data()));
    FitResult overdispersed = start(Likelihood::negativeBinomial, counts, residuals);
    likelihoodAtEstimate(counts, modelDensities, alpha, overdispersed);
    expected = 0.0;
    double pearson = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double y = *counts.rows[k].count, mu = modelDensities[k] * counts.rows[k].area;
        expected += referenceNegativeBinomialLog(y, mu, alpha);
        pearson += (y - mu) * (y - mu) / (mu + alpha * mu * mu);
        EXPECT_NEAR(overdispersed.fittedSd[k], std::sqrt(mu + alpha * mu * mu) / counts.rows[k].area, 1e-9 * mu) << k;
    }
    EXPECT_NEAR(overdispersed.logLikelihood, expected, 1e-9 * std::abs(expected));
    EXPECT_NEAR(overdispersed.reducedChiSquare, pearson / 2.0, 1e-12 * pearson);
    ASSERT_TRUE(overdispersed.deviancePerDof.has_value());
    EXPECT_DOUBLE_EQ(*overdispersed.deviancePerDof, overdispersed.weightedRss / 2.0);
}

} // namespace
} // namespace flowchamber::fit
