#include "lane_stepper.hpp"

#include "lane_vector.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

namespace flowchamber {

namespace {

// The divisions set the pace of the update, so the loop is compiled for the widest vectors the
// machine has; divisions, products and sums (never fused) round alike in every width.
__attribute__((target_clones("avx512f", "avx2", "default"))) void updateLanes(const PointUpdateFactors& factors,
                                                                              const LaneRates& rates,
                                                                              LaneBlockState& s) {
    updateLanesOf<Arithmetic::exact>(factors, rates, s);
}
__attribute__((target_clones("avx512f", "avx2", "default"))) void updateFineLanes(const PointUpdateFactors& factors,
                                                                                  const LaneRates& rates,
                                                                                  FineLaneBlockState& s) {
    updateLanesOf<Arithmetic::exact>(factors, rates, s);
}

// The refined equations' update at every grid point of a block (see updatePointAtMiddle): each lane
// sees the products, sums and divisions of its point updated alone, in the same order, so its
// values are the same to the bit. The factors that differ between the block's points are per lane.
struct LaneMiddleFactors {
    LaneValues half, perWhole, adhesion, capture, release, boundCapture, kar;
    double seconds = 0.0, cover = 0.0, nearWall = 0.0, contact = 0.0, vs = 0.0, a = 0.0, transmigration = 0.0;
};

template <typename Grid>
__attribute__((always_inline)) inline void updateLanesAtMiddleOf(const LaneMiddleFactors& m, const Grid& Y1,
                                                                 const Grid& Y2, const Grid& Y3AtStart,
                                                                 LaneBlockStateOn<Grid>& s, LaneCouplingOn<Grid>& now) {
    LaneVector half, perWhole, adhesionRate, capture, release, boundCaptureRate, kar;
    loadLanes(half, m.half);
    loadLanes(perWhole, m.perWhole);
    loadLanes(adhesionRate, m.adhesion);
    loadLanes(capture, m.capture);
    loadLanes(release, m.release);
    loadLanes(boundCaptureRate, m.boundCapture);
    loadLanes(kar, m.kar);
    const double halfSeconds = 0.5 * m.seconds;
    const double transmigrated = halfSeconds * m.transmigration;
    for (std::size_t i = 0; i < s.Y3.size(); ++i) {
        LaneVector rolling, adherentBefore, rollingAtStart, nearWall, contact, total;
        loadLanes(rolling, s.Y3[i]);
        loadLanes(adherentBefore, s.Adh[i]);
        loadLanes(rollingAtStart, Y3AtStart[i]);
        loadLanes(nearWall, Y1[i]);
        loadLanes(contact, Y2[i]);
        loadLanes(total, s.Trm[i]);
        const LaneVector adhesion = adhesionRate * rolling;
        const LaneVector adherent =
            (adherentBefore * (1.0 - half) + halfSeconds * (adhesionRate * rollingAtStart + adhesion)) * perWhole;
        storeLanes(s.Adh[i], adherent);
        storeLanes(s.Trm[i], total + transmigrated * (adherentBefore + adherent));
        const LaneVector bound = m.vs * adherent + m.a * rolling;
        const LaneVector free = 1.0 - m.cover * bound;
        storeLanes(now.Ffr[i], free * capture * contact);
        storeLanes(now.Frf[i], release * rolling);
        storeLanes(now.Fra[i], adhesion);
        storeLanes(now.Far[i], kar * adherent);
        const LaneVector boundCapture = free * boundCaptureRate * bound;
        const LaneVector fcc1 = boundCapture * m.nearWall * nearWall, fcc2 = boundCapture * m.contact * contact;
        storeLanes(now.Fcc1[i], fcc1);
        storeLanes(now.Fcc2[i], fcc2);
        storeLanes(now.Fcc[i], fcc1 + fcc2);
    }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void updateLanesAtMiddle(
    const LaneMiddleFactors& m, const LaneGrid& Y1, const LaneGrid& Y2, const LaneGrid& Y3AtStart, LaneBlockState& s,
    LaneCoupling& now) {
    updateLanesAtMiddleOf(m, Y1, Y2, Y3AtStart, s, now);
}
__attribute__((target_clones("avx512f", "avx2", "default"))) void updateFineLanesAtMiddle(
    const LaneMiddleFactors& m, const FineLaneGrid& Y1, const FineLaneGrid& Y2, const FineLaneGrid& Y3AtStart,
    FineLaneBlockState& s, FineLaneCoupling& now) {
    updateLanesAtMiddleOf(m, Y1, Y2, Y3AtStart, s, now);
}

// What the refined equations do beside a block's systems and update, each lane as its point alone
// does it (PointStepper::exchangeStep): the exchanges carried on from the step's start and the step
// before to the step's middle, with the near-wall and rolling cells at the step's start kept;
// the near-wall band the contact band settles from, its mean over the step; the rolling cells'
// inlet layer around their step. For the widest vectors the machine has, on either grid.
template <typename Grid>
__attribute__((always_inline)) inline void carryToMiddleOf(LaneBlockStateOn<Grid>& s, RefinedLanesOn<Grid>& r,
                                                           double ahead) {
    using Coupling = LaneCouplingOn<Grid>;
    const std::size_t points = s.Y1.size();
    for (Grid Coupling::*a : {&Coupling::Ffr, &Coupling::Frf, &Coupling::Fra, &Coupling::Far, &Coupling::Fcc1,
                              &Coupling::Fcc2, &Coupling::Fcc})
        for (std::size_t i = 0; i < points; ++i) {
            LaneVector x, y;
            loadLanes(x, (r.now().*a)[i]);
            loadLanes(y, (r.before().*a)[i]);
            storeLanes((s.coupling.*a)[i], x + ahead * (x - y));
        }
    r.Y1AtStart = s.Y1;
    r.Y3AtStart = s.Y3;
}

template <typename Grid>
__attribute__((always_inline)) inline void nearWallMeanOf(LaneBlockStateOn<Grid>& s, const RefinedLanesOn<Grid>& r) {
    for (std::size_t i = 0; i < s.Y1.size(); ++i) {
        LaneVector atStart, atEnd;
        loadLanes(atStart, r.Y1AtStart[i]);
        loadLanes(atEnd, s.Y1[i]);
        storeLanes(s.coupling.Y1c[i], 0.5 * (atStart + atEnd));
    }
}

#define FLOWCHAMBER_LANES_BESIDE(Grid, suffix)                                                                        \
    __attribute__((target_clones("avx512f", "avx2", "default"))) void carryToMiddle##suffix(                        \
        LaneBlockStateOn<Grid>& s, RefinedLanesOn<Grid>& r, double ahead) {                                          \
        carryToMiddleOf(s, r, ahead);                                                                                \
    }                                                                                                                \
    __attribute__((target_clones("avx512f", "avx2", "default"))) void nearWallMean##suffix(                         \
        LaneBlockStateOn<Grid>& s, const RefinedLanesOn<Grid>& r) {                                                  \
        nearWallMeanOf(s, r);                                                                                        \
    }                                                                                                                \
    __attribute__((target_clones("avx512f", "avx2", "default"))) void layerBeforeStep##suffix(                      \
        LaneRollingLayer<Grid>& layer, Grid& Y3, Grid& Far, double ahead) {                                          \
        layer.beforeStep(Y3, Far, ahead);                                                                            \
    }                                                                                                                \
    __attribute__((target_clones("avx512f", "avx2", "default"))) void layerAfterStep##suffix(                       \
        LaneRollingLayer<Grid>& layer, Grid& Y3, double tau, double h) {                                             \
        layer.afterStep(Y3, tau, h);                                                                                 \
    }
FLOWCHAMBER_LANES_BESIDE(LaneGrid, )
FLOWCHAMBER_LANES_BESIDE(FineLaneGrid, Fine)
#undef FLOWCHAMBER_LANES_BESIDE

// The rates of each lane; lanes beyond the block's points repeat its first.
LaneRates laneRatesOf(const Conditions& p, const LaneBlock& block) {
    LaneRates r;
    for (int l = 0; l < sweepLanes; ++l) {
        PointUpdateFactors f{};
        setPointRates(f, p, block.rates[static_cast<std::size_t>(l < block.count ? l : 0)]);
        const auto at = static_cast<std::size_t>(l);
        r.kar.lane[at] = f.kar;
        r.kcc.lane[at] = f.kcc;
        r.captureRate.lane[at] = f.captureRate;
        r.releaseRate.lane[at] = f.releaseRate;
        r.adhesionRate.lane[at] = f.adhesionRate;
    }
    return r;
}

// The eleven reported values of one lane, as a point is read.
struct LaneView {
    GridArray rolling, adherent, transmigrated;
};

// On a finer grid, the eleven reported positions are every (n - 1) / 10-th grid point.
template <typename Grid>
SweepPointView viewOf(const LaneStateOn<Grid>& state, const LaneBlock& block, int lane, LaneView& v) {
    const LaneBlockStateOn<Grid>& s = state.block;
    const auto l = static_cast<std::size_t>(lane);
    const int n = static_cast<int>(s.Y3.size());
    for (int g = 1; g <= reportedPositionCount; ++g) {
        const auto at = static_cast<std::size_t>(gridPointAtPosition(g, n) - 1);
        v.rolling(g) = s.Y3[at].lane[l];
        v.adherent(g) = s.Adh[at].lane[l];
        v.transmigrated(g) = s.Trm[at].lane[l];
    }
    const RatePoint& rates = block.rates[l];
    return SweepPointView{v.rolling, v.adherent, v.transmigrated, rates.index, rates.value, block.first + l};
}

// A block's run for the integrate loop of point_stepper.hpp, on the dialogue's grid or a finer one.
template <typename Grid> class LaneRun {
public:
    using State = LaneStateOn<Grid>;
    static constexpr bool dialogueGrid = std::is_same_v<Grid, LaneGrid>;

    LaneRun(const SteppingInputs& inputs, ExactStepEngine& engine, LaneBlock& block)
        : in_(inputs), engine_(engine), block_(block), landing_(inputs.stepping.gridPoints),
          context_{inputs.params, inputs.coefficients, landing_}, rates_(laneRatesOf(inputs.params, block)),
          refined_(inputs.stepping.landing == LandingForm::secondOrder) {
        landing_.Fland.values.assign(inputs.landing->values.begin(), inputs.landing->values.end());
    }

    // The rolling cells' inlet layer of each lane, as a point stepped alone starts it.
    void start(State& s) const {
        if (!refined_) return;
        std::array<RollingLayer, sweepLanes> layers;
        for (int l = 0; l < sweepLanes; ++l) {
            PointUpdateFactors factors = sharedUpdateFactors(in_.params, in_.stepping.outputStep);
            setPointRates(factors, in_.params, rateOf(l));
            layers[static_cast<std::size_t>(l)].start(in_.params, in_.coefficients, in_.stepping, factors);
        }
        s.refined.layer.start(layers);
    }

    std::int32_t lastStep() const { return in_.stepping.stepCount; }
    double exchangeLength() const { return in_.stepping.exchangeLength(); }
    bool running() const { return block_.live != 0; }

    void timeStep(State& s, std::int32_t step) {
        const std::int32_t k = std::max<std::int32_t>(in_.stepping.couplingSteps, 1);
        const double h = exchangeLength();
        for (std::int32_t j = 0; j < k; ++j) exchangeStep(s, step, h);
    }
    void exchangeStep(State& state, std::int32_t step, double h) {
        if (refined_) {
            exchangeStepAtMiddle(state, step, h);
            return;
        }
        LaneBlockStateOn<Grid>& s = state.block;
        integrate(step, DaeSystem::nearWall, h, s.tau1, s.Y1, s.coupling);
        s.coupling.Y1c = s.Y1;
        integrate(step, DaeSystem::contact, h, s.tau2, s.Y2, s.coupling);
        integrate(step, DaeSystem::rolling, h, s.tau3, s.Y3, s.coupling);
        if constexpr (dialogueGrid) {
            if (engine_.arithmetic() == Arithmetic::fast)
                fastArithmetic::updateLanes(sharedUpdateFactors(in_.params, h), rates_, s);
            else
                updateLanes(sharedUpdateFactors(in_.params, h), rates_, s);
        } else {
            // Fine grids take the lanes in the exact arithmetic only (laneEngineOf).
            updateFineLanes(sharedUpdateFactors(in_.params, h), rates_, s);
        }
    }

    bool observesStep(std::int32_t step) const { return block_.observers[0]->observesStep(step); }
    void hearStep(std::int32_t step, const State& s) {
        forEachLiveLane([&](int l) { observerOf(l).afterTimeStep(step, viewOf(s, block_, l, view_)); });
    }
    void hearTime(std::size_t time, const State& s) {
        forEachLiveLane([&](int l) { observerOf(l).atTime(time, viewOf(s, block_, l, view_)); });
    }
    void hearEnd(const State& s) {
        forEachLiveLane([&](int l) { observerOf(l).afterSweepPoint(viewOf(s, block_, l, view_)); });
    }

private:
    SweepObserver& observerOf(int lane) { return *block_.observers[static_cast<std::size_t>(lane)]; }
    // Lanes beyond the block's points repeat its first.
    const RatePoint& rateOf(int lane) const { return block_.rates[static_cast<std::size_t>(lane < block_.count ? lane : 0)]; }

    // The refined equations' exchange, lane by lane as a point stepped alone takes it (see
    // PointStepper::exchangeStep): the exchanges carried on to the step's middle, the contact band
    // settling from the near-wall band's mean over the step, the rolling cells' inlet layer around
    // their step, and the update at the step's end. The systems, the inlet layer and the update
    // step side by side.
    void exchangeStepAtMiddle(State& state, std::int32_t step, double h) {
        LaneBlockStateOn<Grid>& s = state.block;
        RefinedLanesOn<Grid>& r = state.refined;
        const double tau3 = s.tau3;
        const double ahead = r.stepBefore > 0.0 ? h / (2.0 * r.stepBefore) : 0.0;
        if constexpr (dialogueGrid) carryToMiddle(s, r, ahead);
        else carryToMiddleFine(s, r, ahead);
        integrate(step, DaeSystem::nearWall, h, s.tau1, s.Y1, s.coupling);
        if constexpr (dialogueGrid) nearWallMean(s, r);
        else nearWallMeanFine(s, r);
        integrate(step, DaeSystem::contact, h, s.tau2, s.Y2, s.coupling);
        if constexpr (dialogueGrid) layerBeforeStep(r.layer, s.Y3, s.coupling.Far, ahead);
        else layerBeforeStepFine(r.layer, s.Y3, s.coupling.Far, ahead);
        integrate(step, DaeSystem::rolling, h, s.tau3, s.Y3, s.coupling);
        if constexpr (dialogueGrid) layerAfterStep(r.layer, s.Y3, tau3, h);
        else layerAfterStepFine(r.layer, s.Y3, tau3, h);
        // The step's start becomes the step before; the update forms the exchanges of its end.
        r.nowAt = 1 - r.nowAt;
        const LaneMiddleFactors& m = middleFactors(h);
        if constexpr (dialogueGrid) updateLanesAtMiddle(m, s.Y1, s.Y2, r.Y3AtStart, s, r.now());
        else updateFineLanesAtMiddle(m, s.Y1, s.Y2, r.Y3AtStart, s, r.now());
        r.stepBefore = h;
    }

    // The update's factors of every lane over an exchange of length h: formed once per length (the
    // exchange, and the shorter steps to observed times), from the same expressions as a point alone.
    const LaneMiddleFactors& middleFactors(double h) {
        for (const auto& [length, factors] : middle_)
            if (length == h) return factors;
        LaneMiddleFactors m;
        for (int l = 0; l < sweepLanes; ++l) {
            PointUpdateFactors f = sharedUpdateFactors(in_.params, h);
            setPointRates(f, in_.params, rateOf(l));
            const MiddleUpdateFactors one(f);
            const auto at = static_cast<std::size_t>(l);
            m.half.lane[at] = one.half;
            m.perWhole.lane[at] = one.perWhole;
            m.adhesion.lane[at] = one.adhesion;
            m.capture.lane[at] = one.capture;
            m.release.lane[at] = one.release;
            m.boundCapture.lane[at] = one.boundCapture;
            m.kar.lane[at] = f.kar;
            m.seconds = one.seconds;
            m.cover = one.cover;
            m.nearWall = one.nearWall;
            m.contact = one.contact;
            m.vs = f.vs;
            m.a = f.a;
            m.transmigration = f.transmigration;
        }
        // A run meets a few lengths; past a few dozen the oldest go.
        if (middle_.size() >= 32) middle_.erase(middle_.begin());
        middle_.emplace_back(h, m);
        return middle_.back().second;
    }

    template <typename Hear> void forEachLiveLane(Hear hear) {
        for (int l = 0; l < block_.count; ++l)
            if (block_.live & (1u << l)) hear(l);
    }

    // Where the exact step left lanes without finite values, their points fail as a point stepped
    // alone would, and the rest of the block goes on.
    void integrate(std::int32_t step, DaeSystem system, double h, double& tau, Grid& y,
                   const LaneCouplingOn<Grid>& coupling) {
        const LaneStepOutcome outcome = engine_.integrateLanes(system, context_, coupling, tau, h + tau, y);
        const std::uint32_t failed = outcome.failedLanes & block_.live;
        if (failed == 0) return;
        forEachLiveLane([&](int l) {
            if (failed & (1u << l)) block_.failures[static_cast<std::size_t>(l)] = StepFailure{step, system, outcome.failure};
        });
        block_.live &= ~failed;
    }

    const SteppingInputs& in_;
    ExactStepEngine& engine_;
    LaneBlock& block_;
    CouplingArrays landing_;
    ResidualContext context_;
    LaneRates rates_;
    LaneView view_;
    bool refined_;
    std::vector<std::pair<double, LaneMiddleFactors>> middle_;
};

} // namespace

ExactStepEngine* laneEngineOf(const Stepping& stepping, DaeIntegrator& integrator) {
    auto* engine = dynamic_cast<ExactStepEngine*>(&integrator);
    if (engine == nullptr) return nullptr;
    if (stepping.gridPoints != gridPointCount) return engine->takesFineLanes(stepping.gridPoints) ? engine : nullptr;
    if (!engine->takesLanes()) return nullptr;
    if (stepping.landing == LandingForm::secondOrder && engine->arithmetic() != Arithmetic::exact) return nullptr;
    return engine;
}

namespace {

// An empty chamber on n grid points, the arrays kept from the block before where it had the grid.
void clearLanes(LaneStateOn<FineLaneGrid>& state, int n) {
    FineLaneBlockState& s = state.block;
    for (FineLaneGrid* g : {&s.Y1, &s.Y2, &s.Y3, &s.Adh, &s.Trm, &state.refined.Y1AtStart, &state.refined.Y3AtStart})
        sizeLanes(*g, n);
    for (FineLaneCoupling* c : {&s.coupling, &state.refined.exchanges[0], &state.refined.exchanges[1]}) sizeLanes(*c, n);
    state.refined.nowAt = 0;
    s.tau1 = s.tau2 = s.tau3 = 0.0;
    state.refined.stepBefore = 0.0;
    state.refined.layer = {};
}

} // namespace

void runLaneBlock(const SteppingInputs& inputs, ExactStepEngine& engine, LaneState& state, LaneBlock& block,
                  std::span<const Observation> observations, const std::atomic<bool>* cancel,
                  const std::atomic<bool>* abandon) {
    const int n = inputs.stepping.gridPoints;
    if (n == gridPointCount) {
        state.dialogue = LaneStateOn<LaneGrid>{};
        LaneRun<LaneGrid> run(inputs, engine, block);
        run.start(state.dialogue);
        integrateObserved(run, state.dialogue, observations, cancel, abandon);
        return;
    }
    if (!state.fine) state.fine = std::make_unique<LaneStateOn<FineLaneGrid>>();
    clearLanes(*state.fine, n);
    LaneRun<FineLaneGrid> run(inputs, engine, block);
    run.start(*state.fine);
    integrateObserved(run, *state.fine, observations, cancel, abandon);
}

} // namespace flowchamber
