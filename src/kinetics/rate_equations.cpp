#include <flowchamber/kinetics/rate_equations.hpp>

#include <array>

namespace flowchamber {

namespace {

// One value per grid point, addressed from 1 like the grid itself.
class PointValues {
public:
    explicit PointValues(const double* first) : first_(first) {}
    double operator()(int i) const { return first_[i - 1]; }

private:
    const double* first_;
};

using WorkArray = std::array<double, gridPointCount + 1>; // index 0 unused

// Slope along x* at points 2 ... n: central at point 2, then a second-order stencil that looks
// back toward the inlet, where the cells come from.
void slopeAlongChamber(int n, PointValues y, WorkArray& d) {
    const double h = 1.0 / static_cast<double>(n - 1);
    d[2] = (y(3) - y(1)) / 2.0 / h;
    for (int i = 3; i <= n; ++i) d[i] = (3.0 * y(i) + (y(i - 2) - 4.0 * y(i - 1))) / 2.0 / h;
}

} // namespace

RateCoefficients rateCoefficients(const Conditions& p) {
    const double a = p.chamber.cellRadius;
    const double lm = p.chamber.microvilliLength;
    const double b = p.chamber.halfHeight;
    const double L = p.chamber.length;
    const double S = p.derived.shearRate;
    const double vs = p.derived.settlingVelocity;
    const double U1 = (a * 2.0 + lm) * S;
    const double U2 = (lm / 2.0 + a) * S;
    RateCoefficients c;
    // lm + a is formed and a taken off again, as the band heights are measured from the floor.
    c.K = 1.0 / (a / ((lm + a) - a) + 1.0);
    c.A1 = -((U1 * 2.0 * b) / (vs * L));
    c.B1 = -((b * 2.0) / (a * 2.0));
    c.A2 = -((U2 * 2.0 * b) / (vs * L));
    c.C2 = (b * 2.0) / lm;
    c.B2 = -((b * 2.0) / lm);
    c.A3 = -((p.flow.rollingVelocity * 2.0 * b) / (L * vs));
    c.C3 = (b * 2.0) / a;
    return c;
}

void nearWallResidual(int n, double /*tau*/, const double* yFirst, const double* ypFirst, double* g,
                      const ResidualContext& context) {
    const Conditions& p = context.params;
    const RateCoefficients& c = context.coefficients;
    const CouplingArrays& f = context.coupling;
    const PointValues y(yFirst);
    const PointValues yp(ypFirst);
    WorkArray d;
    slopeAlongChamber(n, y, d);
    // Landing cells spread over the segment's floor w L / (n - 1) and the band thickness 2a.
    const double landingDenominator =
        2.0 * p.chamber.cellRadius * p.chamber.length * p.chamber.width * p.derived.settlingVelocity * p.flow.inletConcentration;
    g[0] = 1.0 - y(1);
    for (int i = 2; i <= n; ++i) {
        const double landing = (static_cast<double>(n - 1) * 2.0 * p.chamber.halfHeight * f.Fland(i)) / landingDenominator;
        const double rate = c.A1 * d[i] + (c.K * y(i) + f.Fcc1(i)) * c.B1 + landing;
        g[i - 1] = rate - yp(i);
    }
}

void contactResidual(int n, double /*tau*/, const double* yFirst, const double* ypFirst, double* g,
                     const ResidualContext& context) {
    const RateCoefficients& c = context.coefficients;
    const CouplingArrays& f = context.coupling;
    const PointValues y(yFirst);
    const PointValues yp(ypFirst);
    WorkArray d;
    slopeAlongChamber(n, y, d);
    g[0] = 1.0 - y(1);
    for (int i = 2; i <= n; ++i) {
        // Settling in from the near-wall band as its last integration left it, not as it is now.
        const double rate = c.A2 * d[i] + (c.K * c.C2) * f.Y1c(i) + ((f.Ffr(i) + f.Fcc2(i)) - f.Frf(i)) * c.B2;
        g[i - 1] = rate - yp(i);
    }
}

void rollingResidual(int n, double /*tau*/, const double* yFirst, const double* ypFirst, double* g,
                     const ResidualContext& context) {
    const RateCoefficients& c = context.coefficients;
    const CouplingArrays& f = context.coupling;
    const PointValues y(yFirst);
    const PointValues yp(ypFirst);
    WorkArray d;
    slopeAlongChamber(n, y, d);
    // No rolling cells enter at the inlet.
    g[0] = y(1) - 0.0;
    for (int i = 2; i <= n; ++i) {
        const double exchange = (((f.Ffr(i) + f.Fcc(i)) - f.Frf(i)) - f.Fra(i)) + f.Far(i);
        const double rate = exchange * c.C3 + c.A3 * d[i];
        g[i - 1] = yp(i) - rate;
    }
}

} // namespace flowchamber
