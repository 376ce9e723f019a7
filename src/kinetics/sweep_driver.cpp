#include "kinetics/sweep_driver.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dialogue/integration_stop.hpp"
#include "kinetics/dae_integrator.hpp"
#include "kinetics/ida_integrator.hpp"
#include "kinetics/in_order_hand_off.hpp"
#include "kinetics/landing_flux.hpp"
#include "kinetics/sweep_point.hpp"
#include "kinetics/sweep_point_records.hpp"
#include "kinetics/sweep_points.hpp"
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

// What every sweep point of the run reads and none writes.
struct RunInputs {
    const SimulationParameters& params;
    const SweepPlan& plan;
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

void integrate(const RunInputs& run, DaeIntegrator& integrator, const RatePoint& rates, std::int32_t step,
               DaeSystem system, double& tau, GridArray& y, GridArray& yp, const CouplingArrays& coupling) {
    const ResidualContext context{run.params, run.coefficients, coupling};
    const double tout = run.plan.outputStep + tau;
    const StepOutcome outcome = integrator.integrateStep(system, context, tau, tout, y, yp);
    if (!outcome.succeeded)
        failRun(integrationStopLine(run.params, run.plan,
                                    {rates.value, step, run.plan.timeStepCount, daeSystemName(system), outcome.failure}),
                "");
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
void updatePoint(SweepPointState& s, int i, const RunInputs& run, const RatePoint& rates) {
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

void timeStep(const RunInputs& run, DaeIntegrator& integrator, SweepPointState& s, const RatePoint& rates,
              std::int32_t step, SweepPointRecorder& recorder) {
    integrate(run, integrator, rates, step, DaeSystem::nearWall, s.tau1, s.Y1, s.YP1, s.coupling);
    s.coupling.Y1c = s.Y1;
    integrate(run, integrator, rates, step, DaeSystem::contact, s.tau2, s.Y2, s.YP2, s.coupling);
    integrate(run, integrator, rates, step, DaeSystem::rolling, s.tau3, s.Y3, s.YP3, s.coupling);
    for (int i = 1; i <= gridPointCount; ++i) updatePoint(s, i, run, rates);
    if (run.plan.selectionCode > timeCode) recorder.afterTimeStep(step, viewOf(s, rates));
}

// One sweep point from an empty chamber to the end of the run, unless its records are abandoned.
void runSweepPoint(const RunInputs& run, DaeIntegrator& integrator, SweepPointState& s, const RatePoint& rates,
                   SweepPointRecorder& recorder) {
    startSweepPoint(s, run.landing);
    std::int32_t step = 1;
    do {
        timeStep(run, integrator, s, rates, step, recorder);
        if (recorder.abandoned()) return;
        ++step;
    } while (step <= run.plan.timeStepCount);
    recorder.afterSweepPoint(viewOf(s, rates));
}

void sweepOnOneThread(const RunInputs& run, const SweepPoints& points, DaeIntegrator& integrator,
                      SweepPointRecorder& recorder) {
    SweepPointState state;
    for (std::size_t k = 0; k < points.count(); ++k) runSweepPoint(run, integrator, state, points.at(k), recorder);
}

// One thread's share of a sweep on several: whole sweep points, each drawn in loop order and kept
// in its own records until the console has caught up with it.
void makeSweepPoints(const RunInputs& run, const SweepPoints& points, DaeIntegrator& integrator,
                     InOrderHandOff& handOff, std::vector<KeptRecords>& kept) {
    SweepPointState state;
    while (const std::optional<std::size_t> k = handOff.draw()) {
        KeptRecords& records = kept[*k % handOff.window()];
        const RatePoint rates = points.at(*k);
        records.start(rates);
        try {
            runSweepPoint(run, integrator, state, rates, records);
        } catch (...) {
            records.fail(std::current_exception());
        }
        handOff.made(*k);
    }
}

// Worker threads that are told to stop and are joined however the sweep ends, also when a sweep
// point failed and its failure is on its way to the user.
class Workers {
public:
    explicit Workers(InOrderHandOff& handOff) : handOff_(handOff) {}
    ~Workers() {
        handOff_.abandon();
        for (std::thread& thread : threads_) thread.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    template <class Work> void start(Work&& work) { threads_.emplace_back(std::forward<Work>(work)); }

private:
    InOrderHandOff& handOff_;
    std::vector<std::thread> threads_;
};

// The sweep points spread over one thread per integrator. The records of each sweep point are
// played into the tables and onto the console in loop order, as soon as it and every sweep point
// before it are done: the tables, the progress lines and their order, and the failure that stops
// the run are those of a run on one thread.
void sweepOnThreads(const RunInputs& run, const SweepPoints& points, std::span<DaeIntegrator* const> integrators,
                    SweepPointRecorder& recorder) {
    // Two sweep points per thread ahead of the console keep every thread busy.
    InOrderHandOff handOff(points.count(), 2 * integrators.size());
    std::vector<KeptRecords> kept;
    kept.reserve(handOff.window());
    for (std::size_t slot = 0; slot < handOff.window(); ++slot) kept.emplace_back(run.plan, handOff.abandoned());
    Workers workers(handOff);
    for (DaeIntegrator* integrator : integrators)
        workers.start([&, integrator] { makeSweepPoints(run, points, *integrator, handOff, kept); });
    for (std::size_t k = 0; k < points.count(); ++k) {
        handOff.awaitMade(k);
        kept[k % handOff.window()].replay(recorder);
        handOff.taken(k);
    }
}

unsigned coreCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

} // namespace

void runSweep(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables, std::ostream& screen,
              std::span<DaeIntegrator* const> integrators) {
    if (integrators.empty()) throw std::invalid_argument("a sweep needs at least one integrator");
    const RunInputs run{params, plan, rateCoefficients(params), landingFlux(params)};
    const SweepPoints points(params, plan);
    DirectRecorder recorder(params, plan, tables, screen);
    const std::size_t threads = std::min(integrators.size(), points.count());
    if (threads > 1) {
        sweepOnThreads(run, points, integrators.first(threads), recorder);
    } else {
        sweepOnOneThread(run, points, *integrators.front(), recorder);
    }
    writeConsoleMessage(screen, {std::string_view("DONE")});
}

void runSweep(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables, std::ostream& screen,
              DaeIntegrator& integrator) {
    DaeIntegrator* const only[] = {&integrator};
    runSweep(params, plan, tables, screen, only);
}

void runSweep(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables, std::ostream& screen,
              unsigned threadCount) {
    // More threads than sweep points would have nothing to do.
    const std::size_t threads = std::clamp<std::size_t>(threadCount, 1, SweepPoints(params, plan).count());
    std::vector<std::unique_ptr<IdaIntegrator>> owned;
    std::vector<DaeIntegrator*> integrators;
    for (std::size_t t = 0; t < threads; ++t) {
        owned.push_back(std::make_unique<IdaIntegrator>());
        integrators.push_back(owned.back().get());
    }
    runSweep(params, plan, tables, screen, integrators);
}

void runSweep(const SimulationParameters& params, const SweepPlan& plan, ResultTables& tables, std::ostream& screen) {
    runSweep(params, plan, tables, screen, coreCount());
}

} // namespace flowchamber
