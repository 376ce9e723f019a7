#include "landing_flux.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace flowchamber {

namespace {

// Below this height the flow is taken as simple shear, above it as the channel profile.
double profileChangeHeight(const Conditions& p) { return p.chamber.cellRadius * 4.0 + p.chamber.microvilliLength; }

// Distance a cell is carried while it sinks from hn to hc in the simple shear near the floor.
double nearWallTravel(double hc, double hn, const Conditions& p) {
    const double a = p.chamber.cellRadius;
    const double b = p.chamber.halfHeight;
    const double rise = (hn * hn - hc * hc) * 0.5 + (hn - hc) * a;
    return rise * (volumetricFlowRate(p) * 3.0) / (b * b * 2.0 * p.chamber.width * p.derived.settlingVelocity);
}

// The same in the parabolic profile of the channel, integrated exactly over the step.
double bulkTravel(double hc, double hn, const Conditions& p) {
    const double a = p.chamber.cellRadius;
    const double b = p.chamber.halfHeight;
    const double squares = hn * hn - hc * hc;
    const double integral = (hc * hc * hc - hn * hn * hn) - squares * a + squares * 3.0 * b +
                            (hn - hc) * (a * 6.0 * b - a * a * 3.0) +
                            (a * a * 6.0 * b - a * a * a * 3.0) * std::log((hn - a) / (hc - a));
    return integral * volumetricFlowRate(p) / (b * b * b * (p.derived.settlingVelocity * 4.0) * p.chamber.width);
}

} // namespace

double volumetricFlowRate(const Conditions& p) {
    const double b = p.chamber.halfHeight;
    return ((b * 2.0) * b * p.chamber.width * p.derived.shearRate) / 3.0;
}

double criticalHeight(double x, double h0, double dh, double tol, const Conditions& params) {
    if (x == 0.0) return 0.0;
    const double e = profileChangeHeight(params);
    const double topPlate = params.chamber.halfHeight * 2.0;
    double remaining = x;
    double hc = h0;
    for (;;) {
        // The heights are reached by repeated addition, as the cell would climb them.
        const double hn = hc + dh;
        double travel = 0.0;
        if (hn < e) {
            travel = nearWallTravel(hc, hn, params);
        } else if (hn >= topPlate) {
            return hc;
        } else {
            travel = bulkTravel(hc, hn, params);
        }
        const double left = remaining - travel;
        if (left < tol) return hn;
        remaining = left;
        hc = hn;
    }
}

double inletFluxBelow(double y, const Conditions& params) {
    const double b = params.chamber.halfHeight;
    const double p = (params.chamber.width * params.flow.inletConcentration) * params.derived.shearRate;
    const double c = params.chamber.microvilliLength + params.chamber.cellRadius;
    const double e = profileChangeHeight(params);
    if (y <= c) return 0.0;
    if (y < e) return (y * y * 0.5 - c * c * 0.5) * p;
    return (e * e / 2.0 - c * c * 0.5) * p +
           (e * e * e / 6.0 / b + ((y * y / 2.0 - y * y * y / 6.0 / b) - e * e / 2.0)) * p;
}

double bandsOwnInletFlux(const Conditions& params) {
    const double a = params.chamber.cellRadius;
    return inletFluxBelow(a * 3.0 + params.chamber.microvilliLength + a * 0.001, params);
}

GridArray landingFlux(const Conditions& params, int n, LandingForm form) {
    const double a = params.chamber.cellRadius;
    const double bandTop = a * 3.0 + params.chamber.microvilliLength;
    const double heightStep = a * 0.001;
    const double stopDistance = a * static_cast<double>(0.001f);
    const double e = profileChangeHeight(params);
    const double topPlate = params.chamber.halfHeight * 2.0;
    const double spacing = params.chamber.length / static_cast<double>(n - 1);

    // One criticalHeight search per point, all on the same climb: each point keeps its own distance
    // left and takes the same subtractions as a search of its own. The distances left stay in the
    // order of the points (a rounded difference is monotone), so the points reach their heights in
    // order, and those still climbing are always the last ones.
    std::vector<double> remaining(static_cast<std::size_t>(n), 0.0);
    std::vector<double> height(static_cast<std::size_t>(n), 0.0);
    for (int i = 2; i <= n; ++i) remaining[static_cast<std::size_t>(i - 1)] = static_cast<double>(i - 1) * spacing;
    std::size_t climbing = 1; // the first point still climbing; point 1 is the inlet, height 0
    double hc = bandTop;
    while (climbing < remaining.size()) {
        const double hn = hc + heightStep;
        double travel = 0.0;
        if (hn < e) {
            travel = nearWallTravel(hc, hn, params);
        } else if (hn >= topPlate) {
            for (std::size_t k = climbing; k < remaining.size(); ++k) height[k] = hc;
            break;
        } else {
            travel = bulkTravel(hc, hn, params);
        }
        for (std::size_t k = climbing; k < remaining.size(); ++k) {
            const double left = remaining[k] - travel;
            if (left < stopDistance) {
                height[k] = hn;
                if (k == climbing) ++climbing;
            } else {
                remaining[k] = left;
            }
        }
        hc = hn;
    }
    GridArray fland(n);
    if (form == LandingForm::secondOrder) {
        const double atInlet = bandsOwnInletFlux(params);
        auto q = [&](int i) { return i == 1 ? atInlet : inletFluxBelow(height[static_cast<std::size_t>(i - 1)], params); };
        constexpr double inletStep = 9.0 / 8.0;
        fland(1) = 0.0;
        fland(2) = (q(3) - q(1)) / 2.0 + inletStep * atInlet;
        fland(3) = (3.0 * q(3) - 4.0 * q(2) + q(1)) / 2.0 - inletStep * atInlet;
        for (int i = 4; i <= n; ++i) fland(i) = (3.0 * q(i) - 4.0 * q(i - 1) + q(i - 2)) / 2.0;
        return fland;
    }
    double below = inletFluxBelow(height[0], params);
    fland(1) = 0.0;
    for (int i = 2; i <= n; ++i) {
        const double next = inletFluxBelow(height[static_cast<std::size_t>(i - 1)], params);
        fland(i) = next - below;
        below = next;
    }
    return fland;
}

namespace {

// What enters the landing flux, compared bit for bit.
struct LandingKey {
    std::array<double, 8> inputs{};
    int n = 0;
    LandingForm form = LandingForm::perSegment;

    bool operator==(const LandingKey& other) const {
        return n == other.n && form == other.form && std::memcmp(inputs.data(), other.inputs.data(), sizeof inputs) == 0;
    }
};

LandingKey keyOf(const Conditions& p, int n, LandingForm form) {
    return LandingKey{{p.chamber.cellRadius, p.chamber.microvilliLength, p.chamber.halfHeight, p.chamber.width,
                       p.chamber.length, p.derived.shearRate, p.derived.settlingVelocity, p.flow.inletConcentration},
                      n, form};
}

// A sweep or a fit meets a handful of flow conditions and grids at a time.
constexpr std::size_t keptLandingFluxes = 64;

struct LandingCache {
    std::mutex lock;
    std::deque<std::pair<LandingKey, std::shared_ptr<const GridArray>>> kept;
};

LandingCache& landingCache() {
    static LandingCache cache;
    return cache;
}

} // namespace

std::shared_ptr<const GridArray> sharedLandingFlux(const Conditions& params, int n, LandingForm form) {
    const LandingKey key = keyOf(params, n, form);
    LandingCache& cache = landingCache();
    {
        const std::lock_guard<std::mutex> hold(cache.lock);
        for (const auto& [k, flux] : cache.kept)
            if (k == key) return flux;
    }
    // Formed outside the lock: two threads that miss together both form it, and the same numbers.
    auto formed = std::make_shared<const GridArray>(landingFlux(params, n, form));
    const std::lock_guard<std::mutex> hold(cache.lock);
    for (const auto& [k, flux] : cache.kept)
        if (k == key) return flux;
    if (cache.kept.size() >= keptLandingFluxes) cache.kept.pop_front();
    cache.kept.emplace_back(key, formed);
    return formed;
}

} // namespace flowchamber
