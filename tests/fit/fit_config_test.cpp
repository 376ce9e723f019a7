#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/fitting/fit_config.hpp>
#include <flowchamber/runconfig/run_config.hpp>

namespace flowchamber::fit {
namespace {

const std::string runText = "data_file = \"" FLOWCHAMBER_SOURCE_DIR "/examples/DATA.TXT\"\n"
                            "[flow]\nshear_stress_dyn_per_cm2 = 2.0\nrolling_velocity_um_per_s = 5.0\n"
                            "inlet_concentration_million_per_ml = 1.0\n"
                            "[rates]\ntheta_fr_per_m = 30.0\ntheta_ra_per_m = 150.0\ntheta_cc = 0.002\n"
                            "theta_ar_per_s = 0.01\ntheta_rf_per_m = 20.0\n"
                            "[run]\ntotal_time_s = 300\n";

FitSettings settingsOf(const std::string& text) {
    return fitSettingsOf(readRunConfig(text, "run.toml", fitConfigRules()));
}

TEST(FitConfig, TakesTheFreeConstantsBoundsLossAndTheRunsCouplingAndEngine) {
    const FitSettings s = settingsOf(runText + "coupling_steps = 4\nengine = \"ida\"\n[fit]\n"
                                               "free = [\"theta_ar_per_s\", \"theta_fr_per_m\"]\n"
                                               "bounds = { theta_fr_per_m = [0.5, 900] }\n"
                                               "loss = \"cauchy\"\nloss_scale = 2.5\nstarts = 7\nseed = 42\n"
                                               "likelihood = \"negative_binomial\"\nper_condition = [\"theta_fr_per_m\"]\n"
                                               "max_iterations = 250\n");
    ASSERT_EQ(s.free.size(), 2u);
    EXPECT_EQ(s.free[0], RateConstant::ar);
    EXPECT_EQ(s.free[1], RateConstant::fr);
    EXPECT_EQ(s.bounds[static_cast<std::size_t>(RateConstant::fr)].lower, 0.5);
    EXPECT_EQ(s.bounds[static_cast<std::size_t>(RateConstant::fr)].upper, 900.0);
    EXPECT_EQ(s.bounds[static_cast<std::size_t>(RateConstant::ar)].lower, 0.0);
    EXPECT_FALSE(std::isfinite(s.bounds[static_cast<std::size_t>(RateConstant::ar)].upper));
    EXPECT_EQ(s.loss, Loss::cauchy);
    EXPECT_EQ(s.lossScale, 2.5);
    EXPECT_EQ(s.starts, 7);
    EXPECT_EQ(s.seed, 42u);
    EXPECT_EQ(s.likelihood, Likelihood::negativeBinomial);
    EXPECT_EQ(s.perCondition, std::vector<RateConstant>{RateConstant::fr});
    EXPECT_EQ(s.maxIterations, 250);
    EXPECT_EQ(s.couplingSteps, 4);
    EXPECT_TRUE(s.checkWithIda);
    // [rates] starts the fit, in SI as the model takes it.
    EXPECT_EQ(s.run.rates.Theta_fr, 30.0);
    EXPECT_EQ(s.run.totalTime, 300.0);

    // Left to "auto", the coupling steps are chosen by the fit.
    const FitSettings automatic = settingsOf(runText + "[fit]\nfree = [\"theta_fr_per_m\"]\n");
    EXPECT_FALSE(automatic.couplingSteps);
    EXPECT_FALSE(automatic.checkWithIda);
    EXPECT_EQ(automatic.starts, 20);
    EXPECT_EQ(automatic.likelihood, Likelihood::automatic);
    EXPECT_TRUE(automatic.perCondition.empty());
    EXPECT_EQ(automatic.maxIterations, 100);

    // The config flowchamber-design plans from, [design] and all, is fitted as it is.
    const FitSettings planned = settingsOf(runText + "[fit]\nfree = [\"theta_fr_per_m\"]\n"
                                                     "[design]\nshear_stress_dyn_per_cm2 = [1, 2]\ntimes_s = [300]\nfields = 4\n");
    EXPECT_EQ(planned.free, std::vector<RateConstant>{RateConstant::fr});
}

TEST(FitConfig, RefusesWhatAFitCannotUseNamingTheKey) {
    const struct {
        std::string fit;
        std::string message;
    } cases[] = {
        {"", "[fit]"},
        {"[fit]\nstarts = 3\n", "[fit] free"},
        {"[fit]\nfree = []\n", "[fit] free: the list is empty; name at least one constant"},
        {"[fit]\nfree = [1, 2]\n", "[fit] free: is a list of numbers; give a list of texts in quotes"},
        {"[fit]\nfree = 3\n", "[fit] free: is a whole number; give a list of texts in quotes"},
        {"[fit]\nfree = [\"theta_xx\"]\n", "\"theta_xx\" is not a rate constant"},
        {"[fit]\nfree = [\"theta_cc\", \"theta_cc\"]\n", "named twice"},
        {"[fit]\nfree = [\"theta_cc\"]\nbounds = { theta_cc = [2, 1] }\n", "0 <= lower < upper"},
        {"[fit]\nfree = [\"theta_cc\"]\nbounds = { theta_rf_per_m = [0, 1] }\n", "theta_rf_per_m is not free"},
        {"[fit]\nfree = [\"theta_cc\"]\nloss_scale = 0\n", "loss_scale"},
        {"[fit]\nfree = [\"theta_cc\"]\nstarts = 0\n", "starts"},
        {"[fit]\nfree = [\"theta_cc\"]\nsteps = 3\n", "steps"},
        {"[fit]\nfree = [\"theta_cc\"]\nlikelihood = \"binomial\"\n",
         "[fit] likelihood: \"binomial\" is not a likelihood; give auto, gaussian, poisson or negative_binomial"},
        {"[fit]\nfree = [\"theta_cc\"]\nper_condition = [\"theta_fr_per_m\"]\n",
         "[fit] per_condition: theta_fr_per_m is not free; a constant fitted per flow condition must be in free too"},
        {"[fit]\nfree = [\"theta_cc\"]\nper_condition = [\"theta_cc\", \"theta_cc\"]\n", "named twice"},
        {"[fit]\nfree = [\"theta_cc\"]\nper_condition = [\"theta_zz\"]\n", "\"theta_zz\" is not a rate constant"},
        {"[fit]\nfree = [\"theta_cc\"]\nmax_iterations = 0\n", "max_iterations"},
        // The sweep tool's fast arithmetic is refused, not quietly run exact.
        {"arithmetic = \"fast\"\n[fit]\nfree = [\"theta_cc\"]\n", "[run] arithmetic"},
    };
    for (const auto& c : cases) {
        try {
            settingsOf(runText + c.fit);
            ADD_FAILURE() << "accepted: " << c.fit;
        } catch (const ConfigError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).rfind("run.toml", 0), 0u) << error.what();
        }
    }
}

// A free constant starts at its [rates] value, on a log scale and within its bounds: a start the fit
// cannot take is refused at the config's line, saying what to change.
TEST(FitConfig, AStartTheFitCannotTakeIsRefusedAtItsLineSayingWhatToChange) {
    const std::string measurements = "time_s,x_star,state,density_cells_per_cm2\n60,0.5,rolling,3\n120,0.5,rolling,5\n";
    std::string zeroStart = runText;
    zeroStart.replace(zeroStart.find("theta_cc = 0.002"), 16, "theta_cc = 0");
    const struct {
        std::string config;
        std::string message; // the whole message
    } cases[] = {
        // [fit] is line 14 of the config, free line 15, bounds line 16.
        {runText + "[fit]\nfree = [\"theta_fr_per_m\"]\nbounds = { theta_fr_per_m = [40, 900] }\n",
         "run.toml line 16: [fit] bounds.theta_fr_per_m: the start of theta_fr_per_m in [rates], 30, lies outside the "
         "bounds [40, 900]; move the value in [rates] within them, or widen them"},
        {runText + "[fit]\nfree = [\"theta_fr_per_m\"]\nbounds = { theta_fr_per_m = [0.1, 20] }\n",
         "run.toml line 16: [fit] bounds.theta_fr_per_m: the start of theta_fr_per_m in [rates], 30, lies outside the "
         "bounds [0.1, 20]; move the value in [rates] within them, or widen them"},
        {zeroStart + "[fit]\nfree = [\"theta_fr_per_m\", \"theta_cc\"]\n",
         "run.toml line 15: [fit] free: the start of theta_cc in [rates] is 0; a free constant is fitted on a log scale "
         "and must start above 0; give it a value above 0 in [rates], or leave it out of free to hold it at 0"},
    };
    for (const auto& c : cases) {
        try {
            fitRequestFromText(c.config, "run.toml", measurements, "m.csv", {});
            ADD_FAILURE() << "accepted: " << c.config;
        } catch (const ConfigError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // A start on its bound is within it.
    const FitRequest onBound = fitRequestFromText(
        runText + "[fit]\nfree = [\"theta_fr_per_m\"]\nbounds = { theta_fr_per_m = [30, 900] }\n", "run.toml",
        measurements, "m.csv", {});
    EXPECT_EQ(onBound.settings.bounds[static_cast<std::size_t>(RateConstant::fr)].lower, 30.0);
}

} // namespace
} // namespace flowchamber::fit
