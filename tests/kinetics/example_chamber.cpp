/*
 * Builds the chamber parameters and sweep plans for tests from the bundled example data and the
 * dialogue's own rules. The parameters come first, since setting the duration divides by their
 * settling velocity. A plan starts with its rates fixed, and single rates are then switched to
 * swept.
 */
#include "kinetics/example_chamber.hpp"

#include <fstream>
#include <string>

#include "dialogue/flow_rules.hpp"
#include "dialogue/run_setup_rules.hpp"
#include "textio/number_reader.hpp"

namespace flowchamber::testing {

namespace {

// The nine defaults of the bundled example, read by the program's own number reader.
SimulationParameters readExampleData() {
    std::ifstream file(std::string(FLOWCHAMBER_SOURCE_DIR) + "/examples/DATA.TXT");
    NumberSource source{file, "examples/DATA.TXT", "", 0};
    SimulationParameters p;
    // Each read takes the next number of the stream, so this order must match the file.
    for (double* field : {&p.halfHeight, &p.width, &p.length, &p.viscosity, &p.cellDensity, &p.mediumDensity,
                          &p.cellRadius, &p.microvilliLength, &p.maxOccupiedFraction})
        *field = readNumber(source);
    return p;
}

} // namespace

SimulationParameters exampleChamber(const FlowInputs& flow) {
    SimulationParameters p = readExampleData();
    // Conversion comes before the derived values, which are computed from the converted fields.
    convertDefaultsToSi(p);
    p.shearStress = flow.shearStress;
    p.rollingVelocity = flow.rollingVelocity * 1e-6;
    p.shearRate = shearRateOf(p.shearStress, p.viscosity);
    p.settlingVelocity = settlingVelocityOf(p);
    p.contactBandVelocity = contactBandVelocityOf(p);
    p.inletConcentration = (flow.inletConcentration * 1e6) * 1e6;
    return p;
}

void setDuration(SimulationParameters& params, SweepPlan& plan, double totalTime, double transmigrationTime) {
    params.totalTime = totalTime;
    plan.outputStep = static_cast<double>(0.02f);
    const double stepSeconds = (2.0 * params.halfHeight / params.settlingVelocity) * plan.outputStep;
    // The cast drops the fraction and the added step covers it: a ratio of 10.4 gives 11 steps,
    // and so does exactly 10.
    plan.timeStepCount = static_cast<std::int32_t>(totalTime / stepSeconds) + 1;
    params.hasTransmigration = transmigrationTime > 0.0;
    params.transmigrationTime = transmigrationTime;
    // A time of zero gives rate 0 instead of a division by zero.
    params.transmigrationRate = params.hasTransmigration ? static_cast<double>(0.693f) / transmigrationTime : 0.0;
}

SweepPlan fixedRatePlan() {
    SweepPlan plan;
    for (RateSweep& sweep : plan.rates) sweep = RateSweep{0.0, 1};
    return plan;
}

void sweepRate(SweepPlan& plan, RateConstant rate, double increment) {
    plan.sweep(rate) = RateSweep{increment, 10};
    // The code accumulates, so sweep each rate only once per plan.
    plan.selectionCode += rateCode(rate);
}

} // namespace flowchamber::testing
