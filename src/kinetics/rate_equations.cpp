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

// Slope along x* at point i (2 ... n): central at point 2, then a second-order stencil that looks
// back toward the inlet, where the cells come from. h = 1 / (n - 1).
double slopeAlongChamber(PointValues y, int i, double h) {
    if (i == 2) return (y(3) - y(1)) / 2.0 / h;
    return (3.0 * y(i) + (y(i - 2) - 4.0 * y(i - 1))) / 2.0 / h;
}

double spacingOf(int n) { return 1.0 / static_cast<double>(n - 1); }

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
    const double h = spacingOf(n);
    // Landing cells spread over the segment's floor w L / (n - 1) and the band thickness 2a.
    const double landingDenominator =
        2.0 * p.chamber.cellRadius * p.chamber.length * p.chamber.width * p.derived.settlingVelocity * p.flow.inletConcentration;
    g[0] = 1.0 - y(1);
    for (int i = 2; i <= n; ++i) {
        const double landing = (static_cast<double>(n - 1) * 2.0 * p.chamber.halfHeight * f.Fland(i)) / landingDenominator;
        const double rate = c.A1 * slopeAlongChamber(y, i, h) + (c.K * y(i) + f.Fcc1(i)) * c.B1 + landing;
        g[i - 1] = rate - yp(i);
    }
}

void contactResidual(int n, double /*tau*/, const double* yFirst, const double* ypFirst, double* g,
                     const ResidualContext& context) {
    const RateCoefficients& c = context.coefficients;
    const CouplingArrays& f = context.coupling;
    const PointValues y(yFirst);
    const PointValues yp(ypFirst);
    const double h = spacingOf(n);
    g[0] = 1.0 - y(1);
    for (int i = 2; i <= n; ++i) {
        // Settling in from the near-wall band as its last integration left it, not as it is now.
        const double rate = c.A2 * slopeAlongChamber(y, i, h) + (c.K * c.C2) * f.Y1c(i) + ((f.Ffr(i) + f.Fcc2(i)) - f.Frf(i)) * c.B2;
        g[i - 1] = rate - yp(i);
    }
}

void rollingResidual(int n, double /*tau*/, const double* yFirst, const double* ypFirst, double* g,
                     const ResidualContext& context) {
    const RateCoefficients& c = context.coefficients;
    const CouplingArrays& f = context.coupling;
    const PointValues y(yFirst);
    const PointValues yp(ypFirst);
    const double h = spacingOf(n);
    // No rolling cells enter at the inlet.
    g[0] = y(1) - 0.0;
    for (int i = 2; i <= n; ++i) {
        const double exchange = (((f.Ffr(i) + f.Fcc(i)) - f.Frf(i)) - f.Fra(i)) + f.Far(i);
        const double rate = exchange * c.C3 + c.A3 * slopeAlongChamber(y, i, h);
        g[i - 1] = yp(i) - rate;
    }
}

} // namespace flowchamber
