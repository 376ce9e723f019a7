#include "rate_jacobian.hpp"

#include <algorithm>

namespace flowchamber {

namespace {

// How y and y' enter the rows of a system: g(i) = carriage D(i) + decay y(i) + slopeSign y'(i)
// + terms free of y and y', and g(1) = inletRow y(1) + a constant.
struct RowForm {
    double carriage = 0.0;
    double decay = 0.0;
    double slopeSign = 0.0;
    double inletRow = 0.0;
};

RowForm rowForm(DaeSystem system, const RateCoefficients& c) {
    switch (system) {
    case DaeSystem::nearWall: return RowForm{c.A1, c.K * c.B1, -1.0, -1.0};
    case DaeSystem::contact: return RowForm{c.A2, 0.0, -1.0, -1.0};
    case DaeSystem::rolling: break;
    }
    // Written y' - f: every sign is turned round, and the inlet row is y(1) - 0.
    return RowForm{-c.A3, 0.0, 1.0, 1.0};
}

} // namespace

LinearResidual linearResidual(DaeSystem system, int n, const RateCoefficients& coefficients) {
    const RowForm form = rowForm(system, coefficients);
    // The slope stencil divides by 2 h, h = 1 / (n - 1).
    const double stencil = form.carriage * (static_cast<double>(n - 1) / 2.0);
    LinearResidual r;
    r.n = n;
    r.bands.assign(static_cast<std::size_t>(n), std::array<double, 4>{});
    r.bySlope = GridArray(n);
    auto m = [&r](int row, int column) -> double& { return r.byStateAt(row, column); };
    m(1, 1) = form.inletRow;
    // Central difference at point 2.
    m(2, 1) = -stencil;
    m(2, 2) = form.decay;
    m(2, 3) = stencil;
    // Second-order difference looking back toward the inlet from point 3 on.
    for (int i = 3; i <= n; ++i) {
        m(i, i - 2) = stencil;
        m(i, i - 1) = -4.0 * stencil;
        m(i, i) = 3.0 * stencil + form.decay;
    }
    for (int i = 2; i <= n; ++i) r.bySlope(i) = form.slopeSign;
    return r;
}

GridMatrix iterationMatrix(const LinearResidual& form, double cj) {
    GridMatrix m;
    for (int row = 1; row <= form.n; ++row)
        for (int column = 1; column <= form.n; ++column) m(row, column) = iterationEntry(form, cj, row, column);
    return m;
}

GridArray secondDerivative(const LinearResidual& form, const GridArray& yp) {
    GridArray ypp(yp.size());
    for (int i = 2; i <= form.n; ++i) {
        double change = 0.0;
        const int last = std::min(form.n, i + jacobianUpperBandwidth);
        for (int j = std::max(1, i - jacobianLowerBandwidth); j <= last; ++j) change += form.byState(i, j) * yp(j);
        ypp(i) = -change / form.bySlope(i);
    }
    return ypp;
}

} // namespace flowchamber
