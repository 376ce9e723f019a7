// The run's parameters, its rate constants and its flow variables: one enum of the parameters with
// the other two as its parts, one key each, the keys the run configs and the CSV columns have always
// used, and each read back as its parameter.
#include <optional>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include <flowchamber/model/run_parameters.hpp>

namespace flowchamber {
namespace {

TEST(RunParameters, KeysAndTablesAreThoseOfTheConfigsAndTheColumns) {
    const struct {
        RunParameter parameter;
        std::string_view key, table;
    } cases[] = {
        {RunParameter::Theta_fr, "theta_fr_per_m", "rates"},
        {RunParameter::Theta_ra, "theta_ra_per_m", "rates"},
        {RunParameter::Theta_cc, "theta_cc", "rates"},
        {RunParameter::Theta_ar, "theta_ar_per_s", "rates"},
        {RunParameter::Theta_rf, "theta_rf_per_m", "rates"},
        {RunParameter::transmigrationTime, "transmigration_time_s", "rates"},
        {RunParameter::shearStress, "shear_stress_dyn_per_cm2", "flow"},
        {RunParameter::rollingVelocity, "rolling_velocity_um_per_s", "flow"},
        {RunParameter::inletConcentration, "inlet_concentration_million_per_ml", "flow"},
    };
    static_assert(std::size(cases) == runParameterCount);
    std::set<std::string_view> keys;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        EXPECT_EQ(static_cast<std::size_t>(c.parameter), k) << "in the order of the CSV's columns";
        EXPECT_EQ(keyOf(c.parameter), c.key);
        EXPECT_EQ(tableOf(c.parameter), c.table) << c.key;
        EXPECT_EQ(runParameterNamed(c.key), c.parameter) << c.key;
        EXPECT_TRUE(keys.insert(keyOf(c.parameter)).second) << c.key << " names two parameters";
    }
    for (const std::string_view wrong : {"Theta_fr", "theta_fr", "shear_stress", "", "transmigration_time"})
        EXPECT_FALSE(runParameterNamed(wrong)) << wrong;
}

TEST(RunParameters, EachRateConstantAndFlowVariableIsTheParameterOfItsKey) {
    for (const RateConstant r : allRateConstants) {
        const RunParameter p = runParameterOf(r);
        EXPECT_EQ(keyOf(p), keyOf(r));
        EXPECT_EQ(rateConstantOf(p), r) << keyOf(r);
        EXPECT_FALSE(flowVariableOf(p)) << keyOf(r);
        EXPECT_EQ(namesOf(p).unit, namesOf(r).unit) << keyOf(r);
    }
    for (const FlowVariable v : allFlowVariables) {
        const RunParameter p = runParameterOf(v);
        EXPECT_EQ(keyOf(p), keyOf(v));
        EXPECT_EQ(flowVariableOf(p), v) << keyOf(v);
        EXPECT_FALSE(rateConstantOf(p)) << keyOf(v);
    }
    EXPECT_FALSE(rateConstantOf(RunParameter::transmigrationTime));
    EXPECT_FALSE(flowVariableOf(RunParameter::transmigrationTime));
    EXPECT_EQ(namesOf(RunParameter::transmigrationTime).unit, "s");
    EXPECT_EQ(keyOf(FlowVariable::shearStress), "shear_stress_dyn_per_cm2");
    EXPECT_EQ(keyOf(FlowVariable::inletConcentration), "inlet_concentration_million_per_ml");
}

} // namespace
} // namespace flowchamber
