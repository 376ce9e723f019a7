#include "kinetics/sweep_driver.hpp"

#include <array>
#include <cstdint>
#include <sstream>

#include "kinetics/dae_integrator.hpp"
#include "kinetics/ida_integrator.hpp"
#include "kinetics/landing_flux.hpp"
#include "kinetics/result_recording.hpp"
#include "kinetics/sweep_point.hpp"
#include "textio/console.hpp"
#include "textio/fatal_stop.hpp"

namespace flowchamber {

namespace {

// The state of one sweep point: the integrated populations, the explicitly advanced ones and the
// coupling arrays through which they exchange cells between time steps.
struct SweepPointState {
    GridArray Y1, YP1, Y2, YP2, Y3, YP3;
    GridArray Adh; // firmly adherent cells
    GridArray Trm; // transmigrated cells
    GridArray Ftm; // adherent cells transmigrating
    double tau1 = 0.0, tau2 = 0.0, tau3 = 0.0;
    CouplingArrays coupling;
};

// Loop indices and current values of the five rate constants.
struct RatePoint {
    std::array<std::int32_t, rateConstantCount> index{};
    std::array<double, rateConstantCount> value{};

    double operator[](RateConstant r) const { return value[static_cast<int>(r)]; }
};

// What the run needs at every time step, read once.
struct RunContext {
    const SimulationParameters& params;
    const SweepPlan& plan;
    ResultTables& tables;
    std::ostream& screen;
    DaeIntegrator& integrator;
    RateCoefficients coefficients;
    GridArray landing;
};

void startSweepPoint(SweepPointState& s, const GridArray& landing) {
    s.tau1 = s.tau2 = s.tau3 = 0.0;
    for (GridArray* a : {&s.Y1, &s.Y2, &s.Y3, &s.YP1, &s.YP2, &s.YP3}) a->fill(0.0);
    CouplingArrays& c = s.coupling;
    for (GridArray* a : {&c.Ffr, &c.Fcc1, &c.Fcc2, &c.Fcc, &c.Frf, &c.Fra, &s.Adh, &s.Trm, &c.Far}) a->fill(0.0);
    c.Fland = landing;
}

std::string describeFailure(const RatePoint& rates, std::int32_t step, std::int32_t stepCount, DaeSystem system,
                            const std::string& integratorMessage) {
    static constexpr std::array<const char*, rateConstantCount> names = {"Theta_fr", "Theta_ra", "Theta_cc",
                                                                         "Theta_ar", "Theta_rf"};
    std::ostringstream text;
    text.precision(6);
    text << "the integration failed at";
    for (int r = 0; r < rateConstantCount; ++r) text << (r == 0 ? " " : ", ") << names[r] << "=" << rates.value[r];
    text << ", time step " << step << " of " << stepCount << ", " << daeSystemName(system)
         << " system: " << integratorMessage;
    return text.str();
}

void integrate(RunContext& run, const RatePoint& rates, std::int32_t step, DaeSystem system, double& tau,
               GridArray& y, GridArray& yp, const CouplingArrays& coupling) {
    const ResidualContext context{run.params, run.coefficients, coupling};
    const double tout = run.plan.outputStep + tau;
    const StepOutcome outcome = run.integrator.integrateStep(system, context, tau, tout, y, yp);
    if (!outcome.succeeded)
        failRun(describeFailure(rates, step, run.plan.timeStepCount, system, outcome.failure),
                "check the chamber and cell values in DATA.TXT, the flow inputs and the rate constants");
}

// The share of the floor that bound (adherent and rolling) cells leave free.
double freeArea(const SimulationParameters& p, double adherent, double rolling) {
    const double a = p.cellRadius;
    const double vs = p.settlingVelocity;
    const double pi = static_cast<double>(3.14f);
    return 1.0 - ((a * a) * (((vs * adherent + a * rolling) * p.inletConcentration) * pi)) / p.maxOccupiedFraction;
}

// Advances the adherent and transmigrated cells at one point over one time step and recomputes
// the exchange rates that the integrators will see in the next step.
void updatePoint(SweepPointState& s, int i, const RunContext& run, const RatePoint& rates) {
    const SimulationParameters& p = run.params;
    const double a = p.cellRadius;
    const double lm = p.microvilliLength;
    const double b = p.halfHeight;
    const double vs = p.settlingVelocity;
    const double Cb = p.inletConcentration;
    const double U2 = p.contactBandVelocity;
    const double ur = p.rollingVelocity;
    const double dt = run.plan.outputStep;
    const double pi = static_cast<double>(3.14f);
    CouplingArrays& c = s.coupling;

    c.Ffr(i) = (((U2 * lm) * rates[RateConstant::fr]) * s.Y2(i)) / vs;
    // Capture into rolling sees the floor as it was before this step's new adherent cells.
    c.Ffr(i) = freeArea(p, s.Adh(i), s.Y3(i)) * c.Ffr(i);
    c.Frf(i) = (((ur * a) * rates[RateConstant::rf]) * s.Y3(i)) / vs;
    c.Fra(i) = (((ur * a) * rates[RateConstant::ra]) * s.Y3(i)) / vs;
    c.Far(i) = rates[RateConstant::ar] * s.Adh(i);
    s.Ftm(i) = p.transmigrationRate * s.Adh(i);
    // dt 2b / vs is the length of the time step in seconds.
    s.Adh(i) = (((((c.Fra(i) - c.Far(i)) - s.Ftm(i)) * dt) / vs) * 2.0) * b + s.Adh(i);
    s.Trm(i) = (((dt * s.Ftm(i)) / vs) * 2.0) * b + s.Trm(i);

    const double bound = vs * s.Adh(i) + a * s.Y3(i);
    // Near-wall cells carried past a bound cell and caught by it, and the same in the contact band.
    const double nearWallEncounters =
        (((a * 1.0 + ((lm + a) * pi) / 2.0) * (((a * 4.0) * a) * p.shearRate)) * (Cb * c.Y1c(i))) *
        static_cast<double>(0.947765f);
    const double col1 = (bound * nearWallEncounters) * Cb;
    c.Fcc1(i) = ((rates[RateConstant::cc] * col1) / Cb) / vs;
    c.Fcc1(i) = freeArea(p, s.Adh(i), s.Y3(i)) * c.Fcc1(i);
    const double col2 = (bound * (((lm * 4.0) * a) * ((Cb * s.Y2(i)) * U2))) * Cb;
    c.Fcc2(i) = ((rates[RateConstant::cc] * col2) / Cb) / vs;
    c.Fcc2(i) = freeArea(p, s.Adh(i), s.Y3(i)) * c.Fcc2(i);
    c.Fcc(i) = c.Fcc1(i) + c.Fcc2(i);
}

SweepPointView viewOf(const SweepPointState& s, const RatePoint& rates) {
    return SweepPointView{s.Y3, s.Adh, s.Trm, rates.index, rates.value};
}

void timeStep(RunContext& run, SweepPointState& s, const RatePoint& rates, std::int32_t step) {
    integrate(run, rates, step, DaeSystem::nearWall, s.tau1, s.Y1, s.YP1, s.coupling);
    s.coupling.Y1c = s.Y1;
    integrate(run, rates, step, DaeSystem::contact, s.tau2, s.Y2, s.YP2, s.coupling);
    integrate(run, rates, step, DaeSystem::rolling, s.tau3, s.Y3, s.YP3, s.coupling);
    for (int i = 1; i <= gridPointCount; ++i) updatePoint(s, i, run, rates);
    if (run.plan.selectionCode > timeCode)
        recordTimeStep(step, viewOf(s, rates), run.params, run.plan, run.tables, run.screen);
}

void runSweepPoint(RunContext& run, SweepPointState& s, const RatePoint& rates, std::int32_t& pointsDone) {
    startSweepPoint(s, run.landing);
    std::int32_t step = 1;
    do {
        timeStep(run, s, rates, step);
        ++step;
    } while (step <= run.plan.timeStepCount);
    recordSweepPoint(viewOf(s, rates), run.params, run.plan, run.tables);
    reportProgress(pointsDone, run.plan, run.screen);
}

// The five nested loops over the rate constants, Theta_fr outermost and Theta_rf innermost; every
// loop makes at least one pass.
void sweepRateConstant(RunContext& run, SweepPointState& s, RatePoint& rates, int level, std::int32_t& pointsDone) {
    if (level == rateConstantCount) {
        runSweepPoint(run, s, rates, pointsDone);
        return;
    }
    const RateConstant r = allRateConstants[static_cast<std::size_t>(level)];
    const RateSweep& sweep = run.plan.sweep(r);
    std::int32_t k = 1;
    do {
        rates.index[level] = k;
        rates.value[level] = (static_cast<double>(k) - 1.0) * sweep.increment + rateValue(run.params, r);
        sweepRateConstant(run, s, rates, level + 1, pointsDone);
        ++k;
    } while (k <= sweep.valueCount);
}

} // namespace

void runSweep(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables, std::ostream& screen,
              DaeIntegrator& integrator) {
    RunContext run{params, plan, tables, screen, integrator, rateCoefficients(params), landingFlux(params)};
    SweepPointState state;
    RatePoint rates;
    std::int32_t pointsDone = 0;
    sweepRateConstant(run, state, rates, 0, pointsDone);
    writeConsoleMessage(screen, {std::string_view("DONE")});
}

void runSweep(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables, std::ostream& screen) {
    IdaIntegrator integrator;
    runSweep(params, plan, tables, screen, integrator);
}

} // namespace flowchamber
