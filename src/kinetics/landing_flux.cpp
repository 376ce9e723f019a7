#include "landing_flux.hpp"

#include <cmath>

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

GridArray landingFlux(const Conditions& params) {
    const double a = params.chamber.cellRadius;
    const double bandTop = a * 3.0 + params.chamber.microvilliLength;
    const double heightStep = a * 0.001;
    const double stopDistance = a * static_cast<double>(0.001f);
    GridArray fluxBelow;
    for (int i = 1; i <= gridPointCount; ++i) {
        const double x = static_cast<double>(i - 1) * (params.chamber.length / 10.0);
        fluxBelow(i) = inletFluxBelow(criticalHeight(x, bandTop, heightStep, stopDistance, params), params);
    }
    GridArray fland;
    fland(1) = 0.0;
    for (int i = 2; i <= gridPointCount; ++i) fland(i) = fluxBelow(i) - fluxBelow(i - 1);
    return fland;
}

} // namespace flowchamber
