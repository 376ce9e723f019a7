#include "kinetics/exact_step_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>

#include "kinetics/rate_jacobian.hpp"

namespace flowchamber {

namespace {

constexpr int maxUnknowns = StepPropagator::maxUnknowns;
using Forcing = std::array<double, maxUnknowns>;

// A sweep keeps its flow; only coupling sub-steps and a shorter last step add step lengths.
constexpr std::size_t propagatorsPerSystem = 8;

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

// Which columns each row of E, P (and of every power of M) can reach: the closure of the coupling
// pattern of M. The entries outside it are zero in exact arithmetic; whatever rounding leaves there
// is dropped with them.
void findReach(StepPropagator& p, int m) {
    std::array<std::array<bool, maxUnknowns>, maxUnknowns> reach{};
    for (int r = 0; r < m; ++r)
        for (int j = 0; j < m; ++j) reach[r][j] = r == j || p.M[r][j] != 0.0;
    for (int k = 0; k < m; ++k)
        for (int r = 0; r < m; ++r)
            if (reach[r][k])
                for (int j = 0; j < m; ++j) reach[r][j] = reach[r][j] || reach[k][j];
    for (int r = 0; r < m; ++r) {
        int last = 0;
        for (int j = 0; j < m; ++j)
            if (reach[r][j]) last = j;
        p.lastColumn[r] = last;
        int firstRate = m - 1, lastRate = 0;
        for (int j = 0; j < m; ++j)
            if (p.M[r][j] != 0.0) {
                firstRate = std::min(firstRate, j);
                lastRate = std::max(lastRate, j);
            }
        if (firstRate > lastRate) firstRate = lastRate = r; // a row of zeros
        p.firstRateColumn[r] = firstRate;
        p.lastRateColumn[r] = lastRate;
    }
}

// The rates of the unknowns at z = 0 with the inlet at its value: everything in z' = M z + c that
// does not depend on z. The terms are those of the residuals with y = 0 on every grid point but
// the inlet.
void forcing(const StepPropagator& p, const ResidualContext& context, Forcing& c) {
    const RateCoefficients& k = context.coefficients;
    const CouplingArrays& f = context.coupling;
    const int n = p.n;
    switch (p.system) {
    case DaeSystem::nearWall: {
        const SimulationParameters& params = context.params;
        const double landingDenominator = 2.0 * params.cellRadius * params.length * params.width *
                                          params.settlingVelocity * params.inletConcentration;
        const double landingScale = (static_cast<double>(n - 1) * 2.0 * params.halfHeight) / landingDenominator;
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
    if (p.inletValue != 0.0)
        for (int r = 0; r < n - 1; ++r) c[r] += p.inletColumn[r] * p.inletValue;
}

// Zero exactly when every value is a finite number: x * 0 is 0 for a finite x and NaN otherwise.
double nonFiniteMark(const double* values, int count) {
    double mark = 0.0;
    for (int i = 0; i < count; ++i) mark += values[i] * 0.0;
    return mark;
}

int firstNonFinite(const double* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return i;
    return count;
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
    residualOf(system)(n, 0.0, zero.data(), zero.data(), g.data(), context);
    p.inletValue = -g[0] / form.byState(1, 1);

    p.finite = std::isfinite(h) && std::isfinite(p.inletValue);
    for (int r = 0; r < m; ++r) {
        p.finite = p.finite && std::isfinite(p.inletColumn[r]);
        for (int j = 0; j < m; ++j) p.finite = p.finite && std::isfinite(p.M[r][j]);
    }
    // Without finite numbers there is nothing to exponentiate (and scaling and squaring an infinite
    // norm would not end); the step reports the values as not finite instead.
    if (!p.finite) return p;

    findReach(p, m);
    // exp([[M, I], [0, 0]] h) = [[E, P], [0, I]].
    Eigen::MatrixXd augmented = Eigen::MatrixXd::Zero(2 * m, 2 * m);
    for (int r = 0; r < m; ++r) {
        for (int j = 0; j < m; ++j) augmented(r, j) = p.M[r][j] * h;
        augmented(r, m + r) = h;
    }
    const Eigen::MatrixXd propagator = augmented.exp();
    for (int r = 0; r < m; ++r)
        for (int j = 0; j <= p.lastColumn[r]; ++j) {
            p.E[r][j] = propagator(r, j);
            p.P[r][j] = propagator(r, m + j);
        }
    for (int r = 0; r < m && p.finite; ++r)
        for (int j = 0; j <= p.lastColumn[r]; ++j) p.finite = p.finite && std::isfinite(p.E[r][j]) && std::isfinite(p.P[r][j]);
    return p;
}

ExactStepEngine::ExactStepEngine(int n) : n_(n) {}

const StepPropagator& ExactStepEngine::propagatorFor(DaeSystem system, double tau, double tout,
                                                     const ResidualContext& context) {
    const auto s = static_cast<std::size_t>(system);
    std::vector<StepPropagator>& kept = cache_[s];
    auto fits = [&](const StepPropagator& p) {
        return sameStepLength(p.stepLength, tau, tout) && sameCoefficients(p.coefficients, context.coefficients);
    };
    if (lastUsed_[s] < kept.size() && fits(kept[lastUsed_[s]])) return kept[lastUsed_[s]];
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (fits(kept[k])) {
            lastUsed_[s] = k;
            return kept[k];
        }
    ++work_.propagators;
    StepPropagator formed = formStepPropagator(system, n_, tout - tau, context);
    if (kept.size() < propagatorsPerSystem) {
        kept.push_back(formed);
        lastUsed_[s] = kept.size() - 1;
    } else {
        // The one formed longest ago goes.
        kept.erase(kept.begin());
        kept.push_back(formed);
        lastUsed_[s] = kept.size() - 1;
    }
    return kept[lastUsed_[s]];
}

StepOutcome ExactStepEngine::integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                                           GridArray& y, GridArray& yp) {
    ++work_.steps;
    const StepPropagator& p = propagatorFor(system, tau, tout, context);
    if (!p.finite)
        return StepOutcome{false, "the exact step gave values that are not finite numbers: the coefficients of the "
                                  "equations (from the chamber and the flow) are not finite"};
    const int m = n_ - 1;
    Forcing c;
    forcing(p, context, c);
    const double* z0 = y.data() + 1;

    // One array: the end values, then their rates, so that one pass checks both.
    std::array<double, 2 * maxUnknowns> end;
    double* z = end.data();
    double* rate = end.data() + m;
    for (int r = 0; r < m; ++r) {
        const std::array<double, maxUnknowns>& e = p.E[r];
        const std::array<double, maxUnknowns>& q = p.P[r];
        double sum = 0.0;
        for (int j = 0; j <= p.lastColumn[r]; ++j) sum += e[j] * z0[j] + q[j] * c[j];
        z[r] = sum;
    }
    for (int r = 0; r < m; ++r) {
        const std::array<double, maxUnknowns>& row = p.M[r];
        double sum = c[r];
        for (int j = p.firstRateColumn[r]; j <= p.lastRateColumn[r]; ++j) sum += row[j] * z[j];
        rate[r] = sum;
    }
    if (nonFiniteMark(end.data(), 2 * m) != 0.0) {
        const int at = firstNonFinite(end.data(), 2 * m) % m;
        return StepOutcome{false, "the exact step gave values that are not finite numbers (first at grid point " +
                                      std::to_string(at + 2) +
                                      "): the exchange of cells between the populations has run away"};
    }
    y(1) = p.inletValue;
    yp(1) = 0.0;
    for (int r = 0; r < m; ++r) {
        y(r + 2) = z[r];
        yp(r + 2) = rate[r];
    }
    tau = tout;
    return StepOutcome{};
}

} // namespace flowchamber
