#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <flowchamber/kinetics/dae_integrator.hpp>

namespace flowchamber {

// The solution operator of one system over one step length. Within a time step the coupling arrays
// are frozen and the inlet row is fixed, so the unknowns z = y(2 ... n) obey z' = M z + c with M
// fixed by the chamber and the flow and c by the coupling arrays of the step. Over a step of
// length h the solution is z(h) = E z(0) + P c with E = exp(M h) and P = the integral of exp(M s)
// over 0 ... h. With the upstream difference stencil, row r of M, E and P reaches no further right
// than column max(r, 1) (counted from 0): 56 of the 100 entries on 11 grid points. E and P are
// multiplied column by column, two rows at a time, from the first pair a column reaches on.
struct StepPropagator {
    static constexpr int maxUnknowns = gridPointCount - 1;
    static constexpr int maxRowPairs = (maxUnknowns + 1) / 2;
    using Square = std::array<std::array<double, maxUnknowns>, maxUnknowns>;
    // Two neighbouring rows of a column, multiplied as one.
    struct alignas(16) RowPair {
        double upper = 0.0, lower = 0.0;
    };
    using Columns = std::array<std::array<RowPair, maxRowPairs>, maxUnknowns>;

    DaeSystem system = DaeSystem::nearWall;
    int n = gridPointCount;          // grid points; n - 1 unknowns evolve
    double stepLength = 0.0;         // h, in scaled time
    RateCoefficients coefficients;   // those M was formed from
    bool finite = true;              // M h and with it E and P are finite numbers
    double inletValue = 0.0;         // the root of the algebraic inlet row
    std::array<double, maxUnknowns> inletColumn{};  // how the inlet value drives each unknown
    std::array<double, maxUnknowns> inletForcing{}; // the same times the inlet value
    Square M{};                      // row by row
    // E and P column by column, in pairs of rows; the pairs above a column's first entry are left
    // out of the product.
    Columns E{}, P{};
    // M's three diagonals (at, one left of and two left of the diagonal) and its one entry right of
    // it, in row 1.
    std::array<double, maxUnknowns> onDiagonal{}, oneLeft{}, twoLeft{};
    double oneRight = 0.0;
};

// Forms the propagator of a system for step length h. The coupling arrays of the context are not
// read; the residual is evaluated once, at y = y' = 0, for the constant of the inlet row. Throws
// std::logic_error if the equations no longer have the shape described above.
StepPropagator formStepPropagator(DaeSystem system, int n, double h, const ResidualContext& context);

// Exact time steps of the three populations: per step, the forcing c is read off the coupling
// arrays and z = E z(0) + P c, with E and P formed once per system, step length and flow and kept.
// Every step is checked for values that are not finite numbers: where the exchange between the
// populations runs away the exact step does not fail by itself, so the check stops the run at the
// first step whose values are no longer numbers.
class ExactStepEngine final : public DaeIntegrator {
public:
    // n grid points per system (3 <= n <= 11); values beyond n are left as they are.
    explicit ExactStepEngine(int n = gridPointCount);

    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override;

    struct Work {
        std::int64_t steps = 0;       // system steps taken, failed ones included
        std::int64_t propagators = 0; // E and P pairs formed
    };
    Work work() const { return work_; }

private:
    const StepPropagator& propagatorFor(DaeSystem system, double tau, double tout, const ResidualContext& context);

    int n_;
    // Per system: the propagators formed so far and the one the last step used.
    std::array<std::vector<StepPropagator>, 3> cache_;
    std::array<std::size_t, 3> lastUsed_{};
    Work work_;
};

} // namespace flowchamber
