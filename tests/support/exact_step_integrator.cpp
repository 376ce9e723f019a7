#include <flowchamber/testing/exact_step_integrator.hpp>

#include <cmath>

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>

namespace flowchamber::testing {

namespace {

using Vector = Eigen::VectorXd;

// g(y, y') for the given system on n grid points.
Vector residual(DaeSystem system, int n, const ResidualContext& context, const Vector& y, const Vector& yp) {
    Vector g(n);
    residualOf(system)(n, 0.0, y.data(), yp.data(), g.data(), context);
    return g;
}

// The linear system y'(2..n) = M y(2..n) + c once the inlet value is fixed.
struct LinearStep {
    double inletValue = 0.0;
    Eigen::MatrixXd M;
    Vector c;
};

LinearStep linearise(DaeSystem system, int n, const ResidualContext& context) {
    const Vector zero = Vector::Zero(n);
    const Vector g0 = residual(system, n, context, zero, zero);
    // g = h(y) + s y' row by row, with s = -1 or +1 depending on how the system is written.
    Vector slopeSign(n);
    for (int i = 1; i < n; ++i) slopeSign(i) = residual(system, n, context, zero, Vector::Unit(n, i))(i) - g0(i);

    LinearStep step;
    // Row 1 is g(1) = alpha + beta y(1), free of y': its root is the inlet value.
    const double beta = residual(system, n, context, Vector::Unit(n, 0), zero)(0) - g0(0);
    step.inletValue = -g0(0) / beta;
    auto rates = [&](const Vector& y) {
        const Vector g = residual(system, n, context, y, zero);
        Vector f(n - 1);
        for (int i = 1; i < n; ++i) f(i - 1) = -g(i) / slopeSign(i);
        return f;
    };
    const Vector f0 = rates(zero);
    step.M.resize(n - 1, n - 1);
    for (int j = 1; j < n; ++j) step.M.col(j - 1) = rates(Vector::Unit(n, j)) - f0;
    step.c = rates(step.inletValue * Vector::Unit(n, 0));
    return step;
}

} // namespace

StepOutcome ExactStepIntegrator::integrateStep(DaeSystem system, const ResidualContext& context, double& tau,
                                               double tout, GridArray& y, GridArray& yp) {
    ++problems;
    const int n = n_ == 0 ? y.size() : n_;
    const LinearStep step = linearise(system, n, context);
    Eigen::MatrixXd augmented = Eigen::MatrixXd::Zero(n, n);
    augmented.topLeftCorner(n - 1, n - 1) = step.M;
    augmented.topRightCorner(n - 1, 1) = step.c;
    const Eigen::MatrixXd propagator = (augmented * (tout - tau)).exp();

    Vector start(n);
    for (int i = 2; i <= n; ++i) start(i - 2) = y(i);
    start(n - 1) = 1.0;
    const Vector end = propagator.topRows(n - 1) * start;
    const Vector slope = step.M * end + step.c;

    y(1) = step.inletValue;
    yp(1) = 0.0;
    for (int i = 2; i <= n; ++i) {
        y(i) = end(i - 2);
        yp(i) = slope(i - 2);
    }
    tau = tout;
    for (int i = 1; i <= n; ++i)
        if (!std::isfinite(y(i))) return StepOutcome{false, "the exact step is not finite"};
    return StepOutcome{};
}

} // namespace flowchamber::testing
