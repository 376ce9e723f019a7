#include <flowchamber/testing/exact_step_integrator.hpp>

#include <cmath>

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>

namespace flowchamber::testing {

namespace {

constexpr int n = gridPointCount;

using Vector = Eigen::Matrix<double, n, 1>;

// g(y, y') for the given system.
Vector residual(DaeSystem system, const ResidualContext& context, const Vector& y, const Vector& yp) {
    Vector g;
    residualOf(system)(n, 0.0, y.data(), yp.data(), g.data(), context);
    return g;
}

// The linear system y'(2..n) = M y(2..n) + c once the inlet value is fixed.
struct LinearStep {
    double inletValue = 0.0;
    Eigen::Matrix<double, n - 1, n - 1> M;
    Eigen::Matrix<double, n - 1, 1> c;
};

LinearStep linearise(DaeSystem system, const ResidualContext& context) {
    const Vector zero = Vector::Zero();
    const Vector g0 = residual(system, context, zero, zero);
    // g = h(y) + s y' row by row, with s = -1 or +1 depending on how the system is written.
    Vector slopeSign;
    for (int i = 1; i < n; ++i) slopeSign(i) = residual(system, context, zero, Vector::Unit(i))(i) - g0(i);

    LinearStep step;
    // Row 1 is g(1) = alpha + beta y(1), free of y': its root is the inlet value.
    const double beta = residual(system, context, Vector::Unit(0), zero)(0) - g0(0);
    step.inletValue = -g0(0) / beta;
    auto rates = [&](const Vector& y) {
        const Vector g = residual(system, context, y, zero);
        Eigen::Matrix<double, n - 1, 1> f;
        for (int i = 1; i < n; ++i) f(i - 1) = -g(i) / slopeSign(i);
        return f;
    };
    const Eigen::Matrix<double, n - 1, 1> f0 = rates(zero);
    for (int j = 1; j < n; ++j) step.M.col(j - 1) = rates(Vector::Unit(j)) - f0;
    step.c = rates(step.inletValue * Vector::Unit(0));
    return step;
}

} // namespace

StepOutcome ExactStepIntegrator::integrateStep(DaeSystem system, const ResidualContext& context, double& tau,
                                               double tout, GridArray& y, GridArray& yp) {
    ++problems;
    const LinearStep step = linearise(system, context);
    Eigen::Matrix<double, n, n> augmented = Eigen::Matrix<double, n, n>::Zero();
    augmented.topLeftCorner<n - 1, n - 1>() = step.M;
    augmented.topRightCorner<n - 1, 1>() = step.c;
    const Eigen::Matrix<double, n, n> propagator = (augmented * (tout - tau)).exp();

    Eigen::Matrix<double, n, 1> start;
    for (int i = 2; i <= n; ++i) start(i - 2) = y(i);
    start(n - 1) = 1.0;
    const Eigen::Matrix<double, n - 1, 1> end = propagator.topRows<n - 1>() * start;
    const Eigen::Matrix<double, n - 1, 1> slope = step.M * end + step.c;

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
