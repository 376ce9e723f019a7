/*
 * Builds the conditions and sweep plans that tests start from. Chamber and cells come from the
 * bundled data file and the flow from the caller; units are converted before the derived
 * quantities are computed, and rate constants are laid on top. A plan starts with its rates fixed,
 * and single rates are opened for sweeping afterwards. setDuration changes conditions and plan
 * together, because the plan's step count depends on the total time.
 */
#include <flowchamber/testing/example_chamber.hpp>

#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/input_units.hpp>
#include <flowchamber/model/time_stepping.hpp>

namespace flowchamber::testing {

namespace {

// The nine defaults of the bundled example: one number at the start of each line, a note after it.
Chamber readExampleData() {
    const std::string path = std::string(FLOWCHAMBER_SOURCE_DIR) + "/examples/DATA.TXT";
    std::ifstream file(path);
    Chamber c;
    // The order here is the order of the lines in the file; swapping two fields would still read
    // without an error but give wrong values.
    for (double* field : {&c.halfHeight, &c.width, &c.length, &c.viscosity, &c.cellDensity, &c.mediumDensity,
                          &c.cellRadius, &c.microvilliLength, &c.maxOccupiedFraction}) {
        // A file that did not open ends up here too, at the first field.
        if (!(file >> *field)) throw std::runtime_error("cannot read the nine values of " + path);
        file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return c;
}

} // namespace

Conditions exampleChamber(const FlowInputs& flow) {
    Conditions c;
    c.chamber = readExampleData();
    convertDefaultsToSi(c.chamber);
    c.flow.shearStress = flow.shearStress;
    c.flow.rollingVelocity = rollingVelocityFromMicrometresPerSecond(flow.rollingVelocity);
    c.flow.inletConcentration = inletConcentrationFromMillionsPerMl(flow.inletConcentration);
    deriveQuantities(c);
    return c;
}

Conditions exampleRates(const FlowInputs& flow) {
    Conditions c = exampleChamber(flow);
    c.rates.Theta_fr = 5.0;
    c.rates.Theta_ra = 100.0;
    c.rates.Theta_cc = 0.002;
    c.rates.Theta_ar = 0.001;
    c.rates.Theta_rf = 50.0;
    return c;
}

void setDuration(Conditions& conditions, SweepPlan& plan, double totalTime, double transmigrationTime) {
    conditions.totalTime = totalTime;
    // A time of zero or less switches transmigration off and sets its rate to 0 without calling
    // transmigrationRateOf.
    conditions.rates.hasTransmigration = transmigrationTime > 0.0;
    conditions.rates.transmigrationTime = transmigrationTime;
    conditions.derived.transmigrationRate = conditions.rates.hasTransmigration ? transmigrationRateOf(transmigrationTime) : 0.0;
    plan.outputStep = dialogueOutputStep;
    plan.timeStepCount = timeStepCountOf(conditions, plan.outputStep);
}

SweepPlan fixedRatePlan() {
    SweepPlan plan;
    for (RateSweep& sweep : plan.rates) sweep = RateSweep{0.0, 1};
    return plan;
}

void sweepRate(SweepPlan& plan, RateConstant rate, double increment) {
    plan.sweep(rate) = RateSweep{increment, 10};
    plan.swept.add(sweepVariableOf(rate));
}

SweptPair sweptPairOf(std::string_view names) {
    static constexpr std::pair<std::string_view, SweepVariable> known[] = {
        {"t", SweepVariable::time},      {"x", SweepVariable::position},  {"Theta_fr", SweepVariable::fr},
        {"Theta_ra", SweepVariable::ra}, {"Theta_cc", SweepVariable::cc}, {"Theta_ar", SweepVariable::ar},
        {"Theta_rf", SweepVariable::rf}};
    SweptPair pair;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        // For "t,x" the comma is at 1, which gives "t" and leaves "x"; the next search finds none,
        // so substr takes the whole rest and the loop ends. Names must match exactly: the space in
        // "t, x" makes the second one throw.
        const std::string_view name = names.substr(0, comma);
        bool found = false;
        for (const auto& [text, variable] : known) {
            if (text == name) {
                pair.add(variable);
                found = true;
            }
        }
        if (!found) throw std::invalid_argument("no swept variable called " + std::string(name));
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
    }
    return pair;
}

} // namespace flowchamber::testing
