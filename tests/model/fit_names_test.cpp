// The names of the losses, the likelihoods and the fit's statuses: one each, read back as written,
// and as [fit] loss, [fit] likelihood and the fit's files have always spelled them.
#include <array>
#include <string_view>

#include <gtest/gtest.h>

#include <flowchamber/model/fit_names.hpp>
#include <flowchamber/testing/name_tables.hpp>

namespace flowchamber::fit {
namespace {

using testing::expectOneNameEach;

TEST(FitNames, EachLossLikelihoodAndStatusHasOneNameThatReadsBack) {
    expectOneNameEach(lossNames, std::array{Loss::none, Loss::huber, Loss::softL1, Loss::cauchy});
    expectOneNameEach(likelihoodNames, std::array{Likelihood::automatic, Likelihood::gaussian, Likelihood::poisson,
                                                  Likelihood::negativeBinomial});
    expectOneNameEach(fitStatusNames, std::array{FitStatus::ok, FitStatus::notConverged, FitStatus::unsettled,
                                                 FitStatus::flagged, FitStatus::notIdentifiable});
}

TEST(FitNames, NamesAreThoseOfTheConfigsAndFiles) {
    const struct {
        Likelihood likelihood;
        std::string_view name;
    } likelihoods[] = {{Likelihood::automatic, "auto"},
                       {Likelihood::gaussian, "gaussian"},
                       {Likelihood::poisson, "poisson"},
                       {Likelihood::negativeBinomial, "negative_binomial"}};
    for (const auto& c : likelihoods) EXPECT_EQ(likelihoodToString(c.likelihood), c.name);
    const struct {
        FitStatus status;
        std::string_view name;
    } statuses[] = {{FitStatus::ok, "ok"},
                    {FitStatus::notConverged, "not_converged"},
                    {FitStatus::unsettled, "unsettled"},
                    {FitStatus::flagged, "flagged"},
                    {FitStatus::notIdentifiable, "not_identifiable"}};
    for (const auto& c : statuses) EXPECT_EQ(fitStatusToString(c.status), c.name);
    const struct {
        Loss loss;
        std::string_view name;
    } losses[] = {{Loss::none, "none"}, {Loss::huber, "huber"}, {Loss::softL1, "soft_l1"}, {Loss::cauchy, "cauchy"}};
    for (const auto& c : losses) EXPECT_EQ(lossToString(c.loss), c.name);
    EXPECT_FALSE(stringToLoss("softL1"));
    EXPECT_FALSE(stringToLoss("Huber"));
    EXPECT_FALSE(stringToLikelihood("Gaussian"));
    EXPECT_FALSE(stringToLikelihood("negative binomial"));
    EXPECT_FALSE(stringToFitStatus("OK"));
}

} // namespace
} // namespace flowchamber::fit
