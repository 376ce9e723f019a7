#include "exact_step_engine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>

#include "lane_vector.hpp"
#include "rate_jacobian.hpp"
#include "shared_step_operators.hpp"
#include "step_kernels.hpp"

namespace flowchamber {

namespace {

constexpr int maxUnknowns = StepPropagator::maxUnknowns;
using Forcing = std::array<double, maxUnknowns>;

// A sweep keeps its flow; only coupling sub-steps and a shorter last step add step lengths.
constexpr std::size_t propagatorsPerSystem = 8;
// On a fine grid a propagator takes milliseconds to form, so every step length a sweep point meets
// is kept: the time step, its coupling sub-steps, and a shorter step to each observed time that
// falls inside a time step (ten such times are common), for the next sweep point to find.
constexpr std::size_t fineStepLengthsPerSystem = 32;

std::size_t bytesOf(const StepPropagator&) { return sizeof(StepPropagator); }

// The dialogue's grid's operators of every engine of the process: some 3.5 kB each.
SharedStepOperators<StepPropagator>& sharedDialoguePropagators() {
    static SharedStepOperators<StepPropagator> shared(std::size_t{8} << 20, bytesOf);
    return shared;
}

std::atomic<bool> dialoguePropagatorsShared{true};

bool sameCoefficients(const RateCoefficients& a, const RateCoefficients& b) {
    // Bit for bit: a propagator is reused only for the very coefficients it was formed from.
    return std::memcmp(&a, &b, sizeof(RateCoefficients)) == 0;
}

// The driver hands over the end of the step as tout = tau + h, so the length it meant is known only
// to the rounding of tout: steps that differ by less are one and the same step.
bool sameStepLength(double cached, double tau, double tout) {
    const double h = tout - tau;
    const double resolution = 2.0 * std::numeric_limits<double>::epsilon() * std::max(std::abs(tau), std::abs(tout));
    return std::abs(h - cached) <= resolution;
}

void setEntry(StepPropagator::Columns& columns, int row, int column, double value) {
    StepPropagator::RowPair& pair = columns[column][row / 2];
    (row % 2 == 0 ? pair.upper : pair.lower) = value;
}

// Which entries of E and P (and of every power of M) can be non-zero: the closure of the coupling
// pattern of M. Entries outside it are zero in exact arithmetic; whatever rounding leaves there is
// dropped. Checks that M and the closure have the shape the products rely on.
std::array<std::array<bool, maxUnknowns>, maxUnknowns> reachOf(const StepPropagator& p, int m) {
    std::array<std::array<bool, maxUnknowns>, maxUnknowns> reach{};
    for (int r = 0; r < m; ++r)
        for (int j = 0; j < m; ++j) {
            const bool inBand = (j >= r - 2 && j <= r) || (r == 0 && j == 1);
            if (p.M[r][j] != 0.0 && !inBand)
                throw std::logic_error("the rate equations couple grid points the exact step engine does not expect");
            reach[r][j] = r == j || p.M[r][j] != 0.0;
        }
    for (int k = 0; k < m; ++k)
        for (int r = 0; r < m; ++r)
            if (reach[r][k])
                for (int j = 0; j < m; ++j) reach[r][j] = reach[r][j] || reach[k][j];
    for (int r = 0; r < m; ++r)
        for (int j = 0; j < m; ++j)
            if (reach[r][j] && r < firstRowOf(j))
                throw std::logic_error("the exact step propagators do not have the shape of the upstream stencil");
    return reach;
}

// What turns the landing flux at a grid point into the rate at which the near-wall band gains cells:
// the flux spread over the segment's floor w L / (n - 1) and the band's thickness 2a.
double landingScaleOf(const Conditions& params, int n) {
    const double landingDenominator = 2.0 * params.chamber.cellRadius * params.chamber.length * params.chamber.width *
                                      params.derived.settlingVelocity * params.flow.inletConcentration;
    return (static_cast<double>(n - 1) * 2.0 * params.chamber.halfHeight) / landingDenominator;
}

// What a step of sweep points side by side on a grid of n points reads besides their coupling
// arrays: the same in every lane, whether the grid is the dialogue's or a finer one.
LaneForcingFactors laneForcingOf(const ResidualContext& context, int n) {
    const RateCoefficients& k = context.coefficients;
    LaneForcingFactors f;
    f.B1 = k.B1;
    f.landingScale = landingScaleOf(context.params, n);
    f.settling = k.K * k.C2;
    f.B2 = k.B2;
    f.C3 = k.C3;
    f.landing = &context.coupling.Fland;
    return f;
}

// The rates of the unknowns at z = 0 that come from the exchanges between the populations and the
// landing cells: the terms of the residuals with y = 0 on every grid point, the inlet included.
// The same on every grid; only the spacing enters, through n.
void exchangeForcing(DaeSystem system, int n, const ResidualContext& context, double* c) {
    const RateCoefficients& k = context.coefficients;
    const CouplingArrays& f = context.coupling;
    switch (system) {
    case DaeSystem::nearWall: {
        const double landingScale = landingScaleOf(context.params, n);
        for (int i = 2; i <= n; ++i) c[i - 2] = f.Fcc1(i) * k.B1 + f.Fland(i) * landingScale;
        break;
    }
    case DaeSystem::contact: {
        const double settling = k.K * k.C2;
        for (int i = 2; i <= n; ++i) c[i - 2] = settling * f.Y1c(i) + ((f.Ffr(i) + f.Fcc2(i)) - f.Frf(i)) * k.B2;
        break;
    }
    case DaeSystem::rolling:
        for (int i = 2; i <= n; ++i) c[i - 2] = ((((f.Ffr(i) + f.Fcc(i)) - f.Frf(i)) - f.Fra(i)) + f.Far(i)) * k.C3;
        break;
    }
}

// Everything in z' = M z + c that does not depend on z: the exchanges, then the inlet at its value
// (one rounding each, as in the residuals).
void forcing(const StepPropagator& p, const ResidualContext& context, Forcing& c) {
    exchangeForcing(p.system, p.n, context, c.data());
    for (int k = 0; k < p.n - 1; ++k) c[static_cast<std::size_t>(k)] += p.inletForcing[static_cast<std::size_t>(k)];
}

} // namespace

StepPropagator formStepPropagator(DaeSystem system, int n, double h, const ResidualContext& context) {
    StepPropagator p;
    p.system = system;
    p.n = n;
    p.stepLength = h;
    p.coefficients = context.coefficients;
    const int m = n - 1;

    // z' = M z + c from g = dg/dy y + dg/dy' y' + constant, row by row: the differential rows carry
    // y' on the diagonal only, so each is divided through by its slope coefficient.
    const LinearResidual form = linearResidual(system, n, context.coefficients);
    for (int i = 2; i <= n; ++i) {
        const double slope = form.bySlope(i);
        p.inletColumn[i - 2] = -form.byState(i, 1) / slope;
        for (int j = 2; j <= n; ++j) p.M[i - 2][j - 2] = -form.byState(i, j) / slope;
    }
    // The inlet row is free of y' and of the coupling arrays: one residual at y = 0 gives its root.
    std::array<double, gridPointCount> zero{}, g{};
    if (n > gridPointCount) throw std::invalid_argument("a dense step propagator holds at most 11 grid points");
    residualOf(system)(n, 0.0, zero.data(), zero.data(), g.data(), context);
    p.inletValue = -g[0] / form.byState(1, 1);
    for (int r = 0; r < m; ++r) p.inletForcing[r] = p.inletColumn[r] * p.inletValue;

    p.finite = std::isfinite(h) && std::isfinite(p.inletValue);
    for (int r = 0; r < m; ++r) {
        p.finite = p.finite && std::isfinite(p.inletColumn[r]);
        for (int j = 0; j < m; ++j) p.finite = p.finite && std::isfinite(p.M[r][j]);
    }
    // Without finite numbers there is nothing to exponentiate (and scaling and squaring an infinite
    // norm would not end); the step reports the values as not finite instead.
    if (!p.finite) return p;

    const auto reach = reachOf(p, m);
    for (int r = 0; r < m; ++r) {
        p.onDiagonal[r] = p.M[r][r];
        if (r >= 1) p.oneLeft[r] = p.M[r][r - 1];
        if (r >= 2) p.twoLeft[r] = p.M[r][r - 2];
    }
    p.oneRight = p.M[0][1];
    double rowSum = 0.0;
    for (int r = 0; r < m; ++r) {
        double sum = 0.0;
        for (int j = 0; j < m; ++j) sum += std::abs(p.M[r][j]);
        rowSum = std::max(rowSum, sum);
    }
    p.ratesBounded = rowSum < 1e150;
    // exp([[M, I], [0, 0]] h) = [[E, P], [0, I]].
    Eigen::MatrixXd augmented = Eigen::MatrixXd::Zero(2 * m, 2 * m);
    for (int r = 0; r < m; ++r) {
        for (int j = 0; j < m; ++j) augmented(r, j) = p.M[r][j] * h;
        augmented(r, m + r) = h;
    }
    const Eigen::MatrixXd propagator = augmented.exp();
    for (int r = 0; r < m; ++r)
        for (int j = 0; j < m; ++j)
            if (reach[r][j]) {
                const double e = propagator(r, j), q = propagator(r, m + j);
                p.finite = p.finite && std::isfinite(e) && std::isfinite(q);
                setEntry(p.E, r, j, e);
                setEntry(p.P, r, j, q);
            }
    return p;
}

ExactStepEngine::ExactStepEngine(int n, Arithmetic arithmetic) : n_(n), arithmetic_(arithmetic) {
    if (n != 0 && n < 3) throw std::invalid_argument("the exact step engine needs at least 3 grid points");
}

const StepPropagator& ExactStepEngine::propagatorFor(DaeSystem system, int n, double tau, double tout,
                                                     const ResidualContext& context) {
    const auto s = static_cast<std::size_t>(system);
    std::vector<StepPropagator>& kept = cache_[s];
    auto fits = [&](const StepPropagator& p) {
        return p.n == n && sameStepLength(p.stepLength, tau, tout) &&
               sameCoefficients(p.coefficients, context.coefficients);
    };
    if (lastUsed_[s] < kept.size() && fits(kept[lastUsed_[s]])) return kept[lastUsed_[s]];
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (fits(kept[k])) {
            lastUsed_[s] = k;
            return kept[k];
        }
    ++work_.propagators;
    const double h = tout - tau;
    const bool sharing = dialoguePropagatorsShared.load(std::memory_order_relaxed);
    std::shared_ptr<const StepPropagator> shared =
        sharing ? sharedDialoguePropagators().find(system, n, h, context.coefficients) : nullptr;
    if (!shared) {
        ++work_.formed;
        shared = std::make_shared<const StepPropagator>(formStepPropagator(system, n, h, context));
        if (sharing) sharedDialoguePropagators().add(shared);
    }
    // The one taken up longest ago goes.
    if (kept.size() >= propagatorsPerSystem) kept.erase(kept.begin());
    kept.push_back(*shared);
    lastUsed_[s] = kept.size() - 1;
    return kept[lastUsed_[s]];
}

namespace {
std::uint32_t tangentLanes(const StepPropagator& p, const LaneGrid& start, const LaneGrid& forcing, LaneGrid& end);
} // namespace

namespace {
const char* const notFiniteCoefficients = "the exact step gave values that are not finite numbers (the coefficients "
                                          "of the equations, from the chamber and the flow, are not finite)";
const char* const runawayExchange = "the exact step gave values that are not finite numbers (the exchange of cells "
                                    "between the populations ran away)";
} // namespace

StepOutcome ExactStepEngine::integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                                           GridArray& y, GridArray& yp) {
    ++work_.steps;
    const int n = n_ == 0 ? y.size() : n_;
    if (n > gridPointCount) return fineStep(system, n, context, tau, tout, y, yp);
    const StepPropagator& p = propagatorFor(system, n, tau, tout, context);
    if (!p.finite) return StepOutcome{false, notFiniteCoefficients};
    const int m = n - 1;
    Forcing c;
    forcing(p, context, c);

    std::array<double, maxUnknowns> end, rate;
    const double nonFinite =
        arithmetic_ == Arithmetic::fast
            ? fastArithmetic::advance(m, p, y.data() + 1, c.data(), end.data(), rate.data())
            : advanceFor[static_cast<std::size_t>(m - 2)](p, y.data() + 1, c.data(), end.data(), rate.data());
    if (nonFinite != 0.0) return StepOutcome{false, runawayExchange};
    y(1) = p.inletValue;
    yp(1) = 0.0;
    for (int r = 0; r < m; ++r) {
        y(r + 2) = end[r];
        yp(r + 2) = rate[r];
    }
    tau = tout;
    return StepOutcome{};
}

bool ExactStepEngine::integrateTangents(DaeSystem system, const ResidualContext& context, double tau, double tout,
                                        std::span<const Tangent> tangents) {
    if (tangents.empty()) return true;
    const int n = n_ == 0 ? tangents.front().state->size() : n_;
    if (n > gridPointCount) return fineTangents(system, n, context, tau, tout, tangents);
    // The step just taken left its propagator as the last one used: found at once.
    const StepPropagator& p = propagatorFor(system, n, tau, tout, context);
    if (!p.finite) return false;
    const int m = n - 1;
    if (n == gridPointCount) {
        // Side by side, a tangent in each lane, through one pass over E and P.
        for (std::size_t first = 0; first < tangents.size(); first += sweepLanes) {
            const std::size_t count = std::min<std::size_t>(sweepLanes, tangents.size() - first);
            LaneGrid start{}, forcing{};
            for (std::size_t l = 0; l < count; ++l) {
                const Tangent& t = tangents[first + l];
                const ResidualContext moved{context.params, context.coefficients, *t.coupling};
                Forcing c{};
                exchangeForcing(system, n, moved, c.data());
                for (int j = 0; j < m; ++j) {
                    start[static_cast<std::size_t>(j + 1)].lane[l] = (*t.state)(j + 2);
                    forcing[static_cast<std::size_t>(j + 1)].lane[l] = c[static_cast<std::size_t>(j)];
                }
            }
            LaneGrid end;
            const std::uint32_t failed = tangentLanes(p, start, forcing, end);
            if ((failed & ((1u << count) - 1)) != 0) return false;
            for (std::size_t l = 0; l < count; ++l) {
                GridArray& z = *tangents[first + l].state;
                z(1) = 0.0;
                for (int j = 0; j < m; ++j) z(j + 2) = end[static_cast<std::size_t>(j + 1)].lane[l];
            }
        }
        return true;
    }
    for (const Tangent& t : tangents) {
        // The exchanges' part of the forcing alone, from the tangents of the coupling arrays.
        const ResidualContext moved{context.params, context.coefficients, *t.coupling};
        Forcing c;
        exchangeForcing(system, n, moved, c.data());
        std::array<double, maxUnknowns> end, rate;
        GridArray& z = *t.state;
        if (advanceFor[static_cast<std::size_t>(m - 2)](p, z.data() + 1, c.data(), end.data(), rate.data()) != 0.0)
            return false;
        z(1) = 0.0;
        for (int r = 0; r < m; ++r) z(r + 2) = end[r];
    }
    return true;
}

namespace {

// The lanes' step for the widest vectors the machine has; no fused products, so every variant
// rounds alike.
__attribute__((target_clones("avx512f", "avx2", "default"))) std::uint32_t stepLanes(
    const StepPropagator& p, const LaneForcingFactors& f, const LaneCoupling& coupling, LaneGrid& y) {
    return stepLanesOf(p, f, coupling, y);
}

// Tangents side by side on the dialogue's grid: lane l of each entry is the l-th tangent, z = E z0 + P c
// over the same columns as stepLanes (the tangents need no rates). Returns the lanes whose values
// are not finite.
__attribute__((target_clones("avx512f", "avx2", "default"))) std::uint32_t tangentLanes(
    const StepPropagator& p, const LaneGrid& start, const LaneGrid& forcing, LaneGrid& end) {
    constexpr int m = maxUnknowns;
    const LaneVector zero = {};
    LaneVector sum[m], z0[m], c[m];
    for (int j = 0; j < m; ++j) {
        sum[j] = zero;
        loadLanes(z0[j], start[static_cast<std::size_t>(j + 1)]);
        loadLanes(c[j], forcing[static_cast<std::size_t>(j + 1)]);
    }
#pragma GCC unroll 16
    for (int j = 0; j < m; ++j) {
#pragma GCC unroll 10
        for (int r = firstRowOf(j) / 2 * 2; r < m; ++r) sum[r] += entryOf(p.E, r, j) * z0[j] + entryOf(p.P, r, j) * c[j];
    }
    LaneVector mark = zero;
    for (int r = 0; r < m; ++r) {
        mark += sum[r] * 0.0;
        storeLanes(end[static_cast<std::size_t>(r + 1)], sum[r]);
    }
    std::uint32_t failed = 0;
    for (int l = 0; l < sweepLanes; ++l)
        if (mark[l] != 0.0) failed |= 1u << l;
    return failed;
}

} // namespace

LaneStepOutcome ExactStepEngine::integrateLanes(DaeSystem system, const ResidualContext& context,
                                                const LaneCoupling& coupling, double& tau, double tout, LaneGrid& y) {
    if (n_ != 0 && n_ != gridPointCount)
        throw std::invalid_argument("sweep points side by side need an engine of the dialogue's 11 grid points");
    work_.steps += sweepLanes;
    const StepPropagator& p = propagatorFor(system, gridPointCount, tau, tout, context);
    constexpr std::uint32_t allLanes = (1u << sweepLanes) - 1;
    if (!p.finite) return LaneStepOutcome{allLanes, notFiniteCoefficients};
    const LaneForcingFactors f = laneForcingOf(context, gridPointCount);
    const std::uint32_t failed =
        arithmetic_ == Arithmetic::fast ? fastArithmetic::stepLanes(p, f, coupling, y) : stepLanes(p, f, coupling, y);
    tau = tout;
    return LaneStepOutcome{failed, failed != 0 ? runawayExchange : nullptr};
}

namespace {

// Kernel entries below this share of their column's largest are cut: left out, they change no sum
// of a step above its rounding.
constexpr double kernelCut = 1e-17;

double largestMagnitude(const std::vector<double>& v) {
    double largest = 0.0;
    for (double x : v) largest = std::max(largest, std::abs(x));
    return largest;
}

// Entries up to the last one above `share` of the largest.
std::size_t keptLength(const std::vector<double>& v, double share = kernelCut) {
    const double floor = share * largestMagnitude(v);
    std::size_t length = v.size();
    while (length > 0 && !(std::abs(v[length - 1]) > floor)) --length;
    return length;
}

bool allFinite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// The forcing on a fine grid: the exchanges, then the inlet, which the upstream stencil lets reach
// the first two unknowns only.
void fineForcing(const ToeplitzPropagator& p, const ResidualContext& context, double* c) {
    exchangeForcing(p.system, p.n, context, c);
    c[0] += p.inletForcing[0];
    c[1] += p.inletForcing[1];
}

// M of a fine grid as its bands.
struct BandedRates {
    std::vector<double> diagonal, oneLeft, twoLeft;
    double oneRight = 0.0;
};

// The state after h of z' = M z (+ the unit column `forced` of the identity, if it is not -1) from
// z0, by the Taylor series of the exponential, for a step short enough that M moves a state by at
// most half of itself: the series converges without cancellation and is summed until its terms fall
// below the rounding of the sum. The banded M makes a term cost a few products per grid point.
std::vector<double> exponentialAction(const BandedRates& band, double h, std::vector<double> z, int forced) {
    const std::size_t m = band.diagonal.size();
    std::vector<double> term = z, next(m);
    bool forcing = forced >= 0;
    for (int k = 1; k <= 60; ++k) {
        double largestTerm = 0.0, largestSum = 0.0;
        for (std::size_t r = 0; r < m; ++r) {
            double rate = band.diagonal[r] * term[r];
            if (r >= 1) rate += band.oneLeft[r] * term[r - 1];
            if (r >= 2) rate += band.twoLeft[r] * term[r - 2];
            if (r == 0 && m > 1) rate += band.oneRight * term[1];
            if (forcing && static_cast<int>(r) == forced) rate += 1.0;
            next[r] = rate * (h / k);
        }
        forcing = false; // the forcing is constant: it enters the first term only
        for (std::size_t r = 0; r < m; ++r) {
            z[r] += next[r];
            largestTerm = std::max(largestTerm, std::abs(next[r]));
            largestSum = std::max(largestSum, std::abs(z[r]));
        }
        term.swap(next);
        if (!(largestTerm > 1e-18 * largestSum)) break;
    }
    return z;
}

// The largest absolute row sum of M: how far it can move a state in unit time.
double rowSumNorm(const BandedRates& band) {
    double norm = std::abs(band.oneRight);
    for (std::size_t r = 0; r < band.diagonal.size(); ++r)
        norm = std::max(norm, std::abs(band.diagonal[r]) + std::abs(band.oneLeft[r]) + std::abs(band.twoLeft[r]) +
                                  (r == 0 ? std::abs(band.oneRight) : 0.0));
    return norm;
}

// E and P of a fine grid in blocks. The first two unknowns take nothing from the later ones (the
// upstream stencil looks back, and the first reaches forward to the second only), so M, E and P are
// block lower triangular: [[A, 0], [C, T]] with A 2 x 2, C the two head columns below it and T
// lower triangular and Toeplitz (one stencil along the chamber), held by its first column. Products
// of such matrices keep the shape, and those of T are convolutions of first columns.
struct BlockColumns {
    double a[2][2] = {}, ap[2][2] = {};
    std::array<std::vector<double>, 2> c, cp; // rows 2 ... m - 1 of columns 0 and 1
    std::vector<double> t, tp;                // rows 2 ... m - 1 of column 2
};

// (T v)[r] for the Toeplitz T of first column t: the sum over k = 0 ... r of t[k] v[r - k].
// Entries of t beyond its last non-zero one add nothing and are skipped.
void addToeplitzProduct(const std::vector<double>& t, std::size_t tLength, const std::vector<double>& v,
                        std::vector<double>& out) {
    const std::size_t rows = v.size();
    for (std::size_t r = 0; r < rows; ++r) {
        double sum = 0.0;
        const std::size_t last = std::min(r + 1, tLength);
        for (std::size_t k = 0; k < last; ++k) sum += t[k] * v[r - k];
        out[r] += sum;
    }
}


// E(2h) = E(h) E(h) and P(2h) = P(h) + E(h) P(h), block by block.
BlockColumns squared(const BlockColumns& x) {
    BlockColumns y;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            y.a[i][j] = x.a[i][0] * x.a[0][j] + x.a[i][1] * x.a[1][j];
            y.ap[i][j] = x.ap[i][j] + (x.a[i][0] * x.ap[0][j] + x.a[i][1] * x.ap[1][j]);
        }
    const std::size_t rows = x.t.size();
    // Entries far below anything a step's sums can show add nothing to the products.
    const std::size_t tLength = keptLength(x.t, 1e-22);
    for (int j = 0; j < 2; ++j) {
        // C' = C A + T C and C'p = Cp + C Ap + T Cp.
        std::vector<double>& c = y.c[static_cast<std::size_t>(j)];
        std::vector<double>& cp = y.cp[static_cast<std::size_t>(j)];
        c.assign(rows, 0.0);
        cp = x.cp[static_cast<std::size_t>(j)];
        for (std::size_t r = 0; r < rows; ++r) {
            c[r] = x.c[0][r] * x.a[0][j] + x.c[1][r] * x.a[1][j];
            cp[r] += x.c[0][r] * x.ap[0][j] + x.c[1][r] * x.ap[1][j];
        }
        addToeplitzProduct(x.t, tLength, x.c[static_cast<std::size_t>(j)], c);
        addToeplitzProduct(x.t, tLength, x.cp[static_cast<std::size_t>(j)], cp);
    }
    y.t.assign(rows, 0.0);
    addToeplitzProduct(x.t, tLength, x.t, y.t);
    y.tp = x.tp;
    addToeplitzProduct(x.t, tLength, x.tp, y.tp);
    return y;
}

} // namespace

ToeplitzPropagator formToeplitzPropagator(DaeSystem system, int n, double h, const ResidualContext& context) {
    if (n < 5) throw std::invalid_argument("a shifted-column step propagator needs at least 5 grid points");
    ToeplitzPropagator p;
    p.system = system;
    p.n = n;
    p.stepLength = h;
    p.coefficients = context.coefficients;
    const int m = n - 1;
    const LinearResidual form = linearResidual(system, n, context.coefficients);
    // M between grid points i and j (the unknowns are points 2 ... n).
    auto entry = [&form](int i, int j) { return -form.byState(i, j) / form.bySlope(i); };
    p.m00 = entry(2, 2);
    p.m01 = entry(2, 3);
    p.m10 = entry(3, 2);
    p.m11 = entry(3, 3);
    p.d = entry(4, 4);
    p.t1 = entry(4, 3);
    p.t2 = entry(4, 2);
    for (int i = 4; i <= n; ++i)
        if (entry(i, i) != p.d || entry(i, i - 1) != p.t1 || entry(i, i - 2) != p.t2 ||
            (i < n && entry(i, i + 1) != 0.0) || entry(3, 4) != 0.0)
            throw std::logic_error("the rate equations on a uniform grid no longer repeat one stencil along the chamber");
    std::vector<double> zero(static_cast<std::size_t>(n), 0.0), g(static_cast<std::size_t>(n), 0.0);
    residualOf(system)(n, 0.0, zero.data(), zero.data(), g.data(), context);
    p.inletValue = -g[0] / form.byState(1, 1);
    p.inletForcing = {entry(2, 1) * p.inletValue, entry(3, 1) * p.inletValue};

    p.finite = std::isfinite(h) && std::isfinite(p.inletValue) && std::isfinite(p.inletForcing[0]) &&
               std::isfinite(p.inletForcing[1]);
    for (double x : {p.m00, p.m01, p.m10, p.m11, p.d, p.t1, p.t2}) p.finite = p.finite && std::isfinite(x);
    if (!p.finite) return p;

    // M as bands: row r has d, t1, t2 at columns r, r - 1, r - 2, and row 0 one entry right of it.
    BandedRates band;
    band.diagonal.resize(static_cast<std::size_t>(m));
    band.oneLeft.resize(static_cast<std::size_t>(m));
    band.twoLeft.resize(static_cast<std::size_t>(m));
    for (int r = 0; r < m; ++r) {
        band.diagonal[static_cast<std::size_t>(r)] = entry(r + 2, r + 2);
        if (r >= 1) band.oneLeft[static_cast<std::size_t>(r)] = entry(r + 2, r + 1);
        if (r >= 2) band.twoLeft[static_cast<std::size_t>(r)] = entry(r + 2, r);
    }
    band.oneRight = entry(2, 3);
    // Columns 0, 1 and 2 of E (from those starts) and of P (from those forcings) over a step short
    // enough that M moves a state by at most half of itself, by the Taylor series; then the whole
    // step by squaring that one as often as it was halved.
    int halvings = 0;
    const double norm = rowSumNorm(band);
    while (std::ldexp(norm * std::abs(h), -halvings) > 0.5 && halvings < 1000) ++halvings;
    const double shortStep = std::ldexp(h, -halvings);
    std::array<std::vector<double>, 3> columnE, columnP;
    for (int j = 0; j < 3; ++j) {
        std::vector<double> unit(static_cast<std::size_t>(m), 0.0);
        unit[static_cast<std::size_t>(j)] = 1.0;
        columnE[static_cast<std::size_t>(j)] = exponentialAction(band, shortStep, unit, -1);
        columnP[static_cast<std::size_t>(j)] =
            exponentialAction(band, shortStep, std::vector<double>(static_cast<std::size_t>(m), 0.0), j);
    }
    BlockColumns blocks;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            blocks.a[i][j] = columnE[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
            blocks.ap[i][j] = columnP[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
        }
    for (std::size_t j = 0; j < 2; ++j) {
        blocks.c[j].assign(columnE[j].begin() + 2, columnE[j].end());
        blocks.cp[j].assign(columnP[j].begin() + 2, columnP[j].end());
    }
    blocks.t.assign(columnE[2].begin() + 2, columnE[2].end());
    blocks.tp.assign(columnP[2].begin() + 2, columnP[2].end());
    for (int k = 0; k < halvings; ++k) blocks = squared(blocks);
    p.e00 = blocks.a[0][0], p.e01 = blocks.a[0][1], p.e10 = blocks.a[1][0], p.e11 = blocks.a[1][1];
    p.p00 = blocks.ap[0][0], p.p01 = blocks.ap[0][1], p.p10 = blocks.ap[1][0], p.p11 = blocks.ap[1][1];
    p.headE0 = blocks.c[0];
    p.headE1 = blocks.c[1];
    p.headP0 = blocks.cp[0];
    p.headP1 = blocks.cp[1];
    p.kernelE = blocks.t;
    p.kernelP = blocks.tp;
    for (const double x : {p.e00, p.e01, p.e10, p.e11, p.p00, p.p01, p.p10, p.p11}) p.finite = p.finite && std::isfinite(x);
    for (const std::vector<double>* v : {&p.headE0, &p.headE1, &p.headP0, &p.headP1, &p.kernelE, &p.kernelP})
        p.finite = p.finite && allFinite(*v);
    if (!p.finite) return p;
    // The shared columns are cut to one width; the first two to theirs.
    p.width = static_cast<int>(std::max(keptLength(p.kernelE), keptLength(p.kernelP)));
    p.kernelE.resize(static_cast<std::size_t>(p.width));
    p.kernelP.resize(static_cast<std::size_t>(p.width));
    const std::size_t head = std::max({keptLength(p.headE0), keptLength(p.headE1), keptLength(p.headP0),
                                       keptLength(p.headP1)});
    for (std::vector<double>* v : {&p.headE0, &p.headE1, &p.headP0, &p.headP1}) v->resize(head);
    const auto padding = static_cast<std::size_t>(ToeplitzPropagator::kernelPadding);
    for (auto [kernel, padded] : {std::pair{&p.kernelE, &p.paddedE}, std::pair{&p.kernelP, &p.paddedP}}) {
        padded->assign(kernel->size() + 2 * padding, 0.0);
        std::copy(kernel->begin(), kernel->end(), padded->begin() + static_cast<std::ptrdiff_t>(padding));
    }
    return p;
}

namespace {

std::size_t bytesOf(const ToeplitzPropagator& p) {
    std::size_t doubles = 0;
    for (const std::vector<double>* v :
         {&p.headE0, &p.headE1, &p.headP0, &p.headP1, &p.kernelE, &p.kernelP, &p.paddedE, &p.paddedP})
        doubles += v->size();
    return sizeof(ToeplitzPropagator) + doubles * sizeof(double);
}

// A fit of three flow conditions settling up to 321 points meets about a thousand fine step
// operators, most of a few kilobytes.
SharedStepOperators<ToeplitzPropagator>& sharedFinePropagators() {
    static SharedStepOperators<ToeplitzPropagator> shared(std::size_t{48} << 20, bytesOf);
    return shared;
}

} // namespace

void ExactStepEngine::forgetSharedPropagators() {
    sharedFinePropagators().clear();
    sharedDialoguePropagators().clear();
}

void ExactStepEngine::shareDialoguePropagators(bool share) { dialoguePropagatorsShared.store(share); }

const ToeplitzPropagator& ExactStepEngine::toeplitzFor(DaeSystem system, int n, double tau, double tout,
                                                       const ResidualContext& context) {
    const auto s = static_cast<std::size_t>(system);
    std::vector<std::shared_ptr<const ToeplitzPropagator>>& kept = fineCache_[s];
    auto fits = [&](const ToeplitzPropagator& p) {
        return p.n == n && sameStepLength(p.stepLength, tau, tout) && sameCoefficients(p.coefficients, context.coefficients);
    };
    if (fineLastUsed_[s] < kept.size() && fits(*kept[fineLastUsed_[s]])) return *kept[fineLastUsed_[s]];
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (fits(*kept[k])) {
            fineLastUsed_[s] = k;
            return *kept[k];
        }
    const double h = tout - tau;
    std::shared_ptr<const ToeplitzPropagator> p = sharedFinePropagators().find(system, n, h, context.coefficients);
    ++work_.propagators;
    if (!p) {
        ++work_.formed;
        p = std::make_shared<const ToeplitzPropagator>(formToeplitzPropagator(system, n, h, context));
        sharedFinePropagators().add(p);
    }
    if (kept.size() >= fineStepLengthsPerSystem) kept.erase(kept.begin());
    kept.push_back(std::move(p));
    fineLastUsed_[s] = kept.size() - 1;
    return *kept.back();
}

namespace {

// Compiled for the widest vectors the machine has; without fused products every variant rounds alike.
__attribute__((target_clones("avx512f", "avx2", "default"))) void addShiftedColumns(
    const ToeplitzPropagator& p, int m, const double* __restrict z0, const double* __restrict c, double* __restrict end) {
    addShiftedColumnsOf(p, m, z0, c, end);
}

} // namespace

namespace {

// The fine lanes' step for the widest vectors the machine has; without fused products every variant
// rounds alike.
__attribute__((target_clones("avx512f", "avx2", "default"))) std::uint32_t stepFineLanes(
    const ToeplitzPropagator& p, const LaneForcingFactors& f, const FineLaneCoupling& coupling, FineLaneGrid& y,
    LaneValues* c, FineLaneGrid& next) {
    return stepFineLanesOf(p, f, coupling, y, c, next);
}

} // namespace

LaneStepOutcome ExactStepEngine::integrateLanes(DaeSystem system, const ResidualContext& context,
                                                const FineLaneCoupling& coupling, double& tau, double tout,
                                                FineLaneGrid& y) {
    const int n = static_cast<int>(y.size());
    if (n <= gridPointCount || !takesFineLanes(n))
        throw std::invalid_argument("fine sweep points side by side need a grid finer than the dialogue's, an engine of "
                                    "its points and the exact arithmetic");
    work_.steps += sweepLanes;
    const ToeplitzPropagator& p = toeplitzFor(system, n, tau, tout, context);
    constexpr std::uint32_t allLanes = (1u << sweepLanes) - 1;
    if (!p.finite) return LaneStepOutcome{allLanes, notFiniteCoefficients};
    const LaneForcingFactors f = laneForcingOf(context, n);
    fineLaneForcing_.resize(static_cast<std::size_t>(n - 1));
    const std::uint32_t failed = stepFineLanes(p, f, coupling, y, fineLaneForcing_.data(), fineLaneEnd_);
    tau = tout;
    return LaneStepOutcome{failed, failed != 0 ? runawayExchange : nullptr};
}

StepOutcome ExactStepEngine::fineStep(DaeSystem system, int n, const ResidualContext& context, double& tau,
                                      double tout, GridArray& y, GridArray& yp) {
    const ToeplitzPropagator& p = toeplitzFor(system, n, tau, tout, context);
    if (!p.finite) return StepOutcome{false, notFiniteCoefficients};
    const int m = n - 1;
    fineForcing_.resize(static_cast<std::size_t>(m));
    fineEnd_.assign(static_cast<std::size_t>(m + rowsAtOnce), 0.0);
    double* const c = fineForcing_.data();
    double* const end = fineEnd_.data();
    fineForcing(p, context, c);
    const double* const z0 = y.data() + 1;

    end[0] = (p.e00 * z0[0] + p.e01 * z0[1]) + (p.p00 * c[0] + p.p01 * c[1]);
    end[1] = (p.e10 * z0[0] + p.e11 * z0[1]) + (p.p10 * c[0] + p.p11 * c[1]);
    // What the first two unknowns pass downstream.
    const int head = std::min(static_cast<int>(p.headE0.size()), m - 2);
    for (int k = 0; k < head; ++k)
        end[k + 2] = (p.headE0[k] * z0[0] + p.headE1[k] * z0[1]) + (p.headP0[k] * c[0] + p.headP1[k] * c[1]);
    // Every later unknown through the shared columns.
    if (arithmetic_ == Arithmetic::fast) fastArithmetic::addShiftedColumns(p, m, z0, c, end);
    else addShiftedColumns(p, m, z0, c, end);

    bool finite = true;
    for (int r = 0; r < m; ++r) finite = finite && std::isfinite(end[r]);
    if (!finite) return StepOutcome{false, runawayExchange};
    y(1) = p.inletValue;
    yp(1) = 0.0;
    y(2) = end[0];
    y(3) = end[1];
    yp(2) = (c[0] + p.m00 * end[0]) + p.m01 * end[1];
    yp(3) = (c[1] + p.m11 * end[1]) + p.m10 * end[0];
    for (int r = 2; r < m; ++r) {
        y(r + 2) = end[r];
        yp(r + 2) = ((c[r] + p.d * end[r]) + p.t1 * end[r - 1]) + p.t2 * end[r - 2];
    }
    tau = tout;
    return StepOutcome{};
}

bool ExactStepEngine::fineTangents(DaeSystem system, int n, const ResidualContext& context, double tau, double tout,
                                   std::span<const Tangent> tangents) {
    const ToeplitzPropagator& p = toeplitzFor(system, n, tau, tout, context);
    if (!p.finite) return false;
    const int m = n - 1;
    fineForcing_.resize(static_cast<std::size_t>(m));
    double* const c = fineForcing_.data();
    // A tangent at a time: measured faster than several at once, whose sums no longer stay in registers.
    for (const Tangent& t : tangents) {
        const ResidualContext moved{context.params, context.coefficients, *t.coupling};
        exchangeForcing(system, n, moved, c);
        fineEnd_.assign(static_cast<std::size_t>(m + rowsAtOnce), 0.0);
        double* const end = fineEnd_.data();
        GridArray& z = *t.state;
        const double* const z0 = z.data() + 1;
        // As fineStep: the head, what the first two unknowns pass downstream, the shared columns.
        end[0] = (p.e00 * z0[0] + p.e01 * z0[1]) + (p.p00 * c[0] + p.p01 * c[1]);
        end[1] = (p.e10 * z0[0] + p.e11 * z0[1]) + (p.p10 * c[0] + p.p11 * c[1]);
        const int head = std::min(static_cast<int>(p.headE0.size()), m - 2);
        for (int k = 0; k < head; ++k)
            end[k + 2] = (p.headE0[k] * z0[0] + p.headE1[k] * z0[1]) + (p.headP0[k] * c[0] + p.headP1[k] * c[1]);
        addShiftedColumns(p, m, z0, c, end);
        for (int r = 0; r < m; ++r)
            if (!std::isfinite(end[r])) return false;
        z(1) = 0.0;
        for (int r = 0; r < m; ++r) z(r + 2) = end[r];
    }
    return true;
}

} // namespace flowchamber
