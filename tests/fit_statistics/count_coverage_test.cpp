#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/synthetic.hpp>

#include "../fit/fit_fixtures.hpp"

namespace flowchamber::fit {
namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// A lab's Poisson counts (fields of 0.45 mm^2 at the centre, rolling and adherent cells, six times,
// three replicate fields, 1, 2 and 4 dyn/cm^2), each seed of the table a data set of its own, fitted
// with the Poisson likelihood: the 95 % profile intervals cover the true constants at least as often
// as 95 % less two binomial standard deviations, and the median Theta_fr lies within 2 % of the truth.
// The same counts weighted by their own counting error (Gaussian, sd = sqrt(count)) are fitted too,
// for the figure of that bias.
TEST(FitStatistics, PoissonCountIntervalsCoverTheTruthAndTheMedianIsUnbiased) {
    quietSolverLog();
    std::array<std::uint64_t, 40> seeds{};
    std::iota(seeds.begin(), seeds.end(), 3001);
    const Conditions run = testing::knownRun(300.0);
    const std::vector<RateConstant> free = {RateConstant::fr, RateConstant::ra};
    std::array<int, 2> covered{};
    std::array<std::vector<double>, 2> poisson, weighted;
    int sound = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::uint64_t seed : seeds) {
        const MeasurementSet data = synthesizeMeasurements(run, testing::countDesign(seed));
        FitSettings settings = testing::settingsFor(run, free, 1.5, 2);
        const FitResult result = fitMeasurements(settings, data);
        EXPECT_EQ(result.likelihood, Likelihood::poisson);
        sound += result.status == FitStatus::ok;
        settings.likelihood = Likelihood::gaussian;
        settings.profiles = false;
        const FitResult old = fitMeasurements(settings, data);
        for (std::size_t k = 0; k < free.size(); ++k) {
            const ParameterResult& p = result.parameters[k];
            const double truth = rateValue(run.rates, p.constant);
            if (p.profileLower.value_or(0.0) <= truth && truth <= p.profileUpper.value_or(INFINITY)) ++covered[k];
            poisson[k].push_back(p.estimate / truth);
            weighted[k].push_back(old.parameters[k].estimate / truth);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double n = static_cast<double>(seeds.size());
    const double least = 0.95 * n - 2.0 * std::sqrt(n * 0.95 * 0.05);
    for (std::size_t k = 0; k < free.size(); ++k)
        std::printf("%s over %zu seeded count data sets: 95 %% intervals covered the truth %d times (at least %.1f "
                    "asked); median estimate / truth %.4f under Poisson, %.4f weighted by sqrt(count)\n",
                    std::string(keyOf(free[k])).c_str(), seeds.size(), covered[k], least, median(poisson[k]),
                    median(weighted[k]));
    std::printf("%d of %zu fits sound, %.1f s\n", sound, seeds.size(), seconds);
    EXPECT_EQ(sound, static_cast<int>(seeds.size()));
    for (std::size_t k = 0; k < free.size(); ++k) EXPECT_GE(covered[k], least) << keyOf(free[k]);
    EXPECT_NEAR(median(poisson[0]), 1.0, 0.02);
}

} // namespace
} // namespace flowchamber::fit
