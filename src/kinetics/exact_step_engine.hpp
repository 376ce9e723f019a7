#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/kinetics/engine.hpp>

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
    // Every absolute row sum of M is below 1e150: states and forcing up to 1e150 give finite rates.
    bool ratesBounded = false;
};

// Forms the propagator of a system for step length h. The coupling arrays of the context are not
// read; the residual is evaluated once, at y = y' = 0, for the constant of the inlet row. Throws
// std::logic_error if the equations no longer have the shape described above.
StepPropagator formStepPropagator(DaeSystem system, int n, double h, const ResidualContext& context);

// The same on a grid finer than the dialogue's (n > 11). On a uniform grid every row of M from the
// third unknown on is the same stencil shifted along (d on the diagonal, t1 and t2 one and two to
// its left), and only the first two rows, next to the inlet, differ. So every column of E and P
// from the third on is one and the same column shifted down: E[r][j] = kernelE[r - j] for j >= 2,
// and likewise P; only the first two columns are their own. The cells a step carries travel a
// limited distance, so the kernels fall below any trace in the sums within `width` points: they are
// cut there, and a step costs about 2 (n - 1) width products instead of (n - 1)^2. The six columns
// (three of E, three of P) come from the Taylor series of the banded M over a step halved until M
// moves a state by at most half of itself, then squared back to the whole step: the first two
// unknowns take nothing from the later ones, so the squares keep the shape and those of the shared
// columns are convolutions. Within 1e-13 of a dense exponential of the whole M, which would take
// (n - 1)^3 products.
struct ToeplitzPropagator {
    DaeSystem system = DaeSystem::nearWall;
    int n = 0;
    double stepLength = 0.0;
    RateCoefficients coefficients;
    bool finite = true;
    double inletValue = 0.0;
    std::array<double, 2> inletForcing{}; // the inlet value drives the first two unknowns only
    // The first two rows of M (columns 0 and 1) and the stencil of the rows after them.
    double m00 = 0.0, m01 = 0.0, m10 = 0.0, m11 = 0.0;
    double d = 0.0, t1 = 0.0, t2 = 0.0;
    // E and P in rows 0 and 1 (the head, columns 0 and 1).
    double e00 = 0.0, e01 = 0.0, e10 = 0.0, e11 = 0.0;
    double p00 = 0.0, p01 = 0.0, p10 = 0.0, p11 = 0.0;
    // Columns 0 and 1 of E and P from row 2 on (entry k is row k + 2), cut like the kernels.
    std::vector<double> headE0, headE1, headP0, headP1;
    // The shared column from its diagonal entry down, cut at `width` entries.
    std::vector<double> kernelE, kernelP;
    int width = 0;
    // The same columns with `kernelPadding` zeros on either side, so that a block of neighbouring
    // rows reads the entries it needs from one column as one contiguous run.
    static constexpr int kernelPadding = 32;
    std::vector<double> paddedE, paddedP;
};

ToeplitzPropagator formToeplitzPropagator(DaeSystem system, int n, double h, const ResidualContext& context);

// Sweep points of the dialogue's grid stepped side by side (sweepLanes of them): value l of each
// entry belongs to the l-th sweep point of a block. The rate constants enter the forcing only, never
// E and P, so one pass over a propagator's columns steps a whole block, each sweep point in a lane of
// the machine's vectors.
struct alignas(64) LaneValues {
    std::array<double, sweepLanes> lane{};
};
using LaneGrid = std::array<LaneValues, gridPointCount>; // grid point i at [i - 1]
// The same on a grid of any size, the ladder's finer grids: sized when a block starts on its grid.
using FineLaneGrid = std::vector<LaneValues>;
// The coupling arrays of a block; the landing flux, the same for every sweep point, is not among them.
template <typename Grid> struct LaneCouplingOn {
    Grid Y1c, Ffr, Frf, Fra, Far, Fcc1, Fcc2, Fcc;
};
using LaneCoupling = LaneCouplingOn<LaneGrid>;
using FineLaneCoupling = LaneCouplingOn<FineLaneGrid>;
// A fine block's arrays sized to n grid points, every value 0.
inline void sizeLanes(FineLaneGrid& grid, int n) { grid.assign(static_cast<std::size_t>(n), LaneValues{}); }
inline void sizeLanes(FineLaneCoupling& c, int n) {
    for (FineLaneGrid* g : {&c.Y1c, &c.Ffr, &c.Frf, &c.Fra, &c.Far, &c.Fcc1, &c.Fcc2, &c.Fcc}) sizeLanes(*g, n);
}
// The dialogue's arrays have their size already; they are set to 0.
inline void sizeLanes(LaneGrid& grid, int) { grid.fill(LaneValues{}); }
inline void sizeLanes(LaneCoupling& c, int) { c = LaneCoupling{}; }
struct LaneStepOutcome {
    std::uint32_t failedLanes = 0; // bit l: lane l has values that are not finite numbers
    const char* failure = nullptr; // why, in the words integrateStep would use
};

// Exact time steps of the three populations: per step, the forcing c is read off the coupling
// arrays and z = E z(0) + P c, with E and P formed once per system, step length and flow and kept.
// Every step is checked for values that are not finite numbers: where the exchange between the
// populations runs away the exact step does not fail by itself, so the check stops the run at the
// first step whose values are no longer numbers.
class ExactStepEngine final : public DaeIntegrator {
public:
    // n grid points per system (n >= 3); values beyond n are left as they are. 0: as many as the
    // states handed to each step hold. With Arithmetic::fast the products of E and P with the states
    // fuse their multiplications and additions where the machine can (see Arithmetic).
    explicit ExactStepEngine(int n = 0, Arithmetic arithmetic = Arithmetic::exact);

    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override;
    Arithmetic arithmetic() const override { return arithmetic_; }

    // The tangents go through the very E and P of the step: z' = E z + P c with the tangent of the
    // forcing for c (the exchanges' tangents; the inlet and the landing flux do not move).
    bool carriesTangents() const override { return true; }
    bool integrateTangents(DaeSystem system, const ResidualContext& context, double tau, double tout,
                           std::span<const Tangent> tangents) override;

    // One step of a system for every lane of a block on the dialogue's grid (an engine of 0 or 11
    // points): the same propagators, products and sums in the same order as integrateStep on each
    // sweep point alone, so every lane gets the same bits. Of the context's coupling arrays only the
    // landing flux is read; the others come from `coupling`. y(1) becomes the inlet value in every
    // lane; y' is not kept (the next step does not read it).
    bool takesLanes() const { return n_ == 0 || n_ == gridPointCount; }
    LaneStepOutcome integrateLanes(DaeSystem system, const ResidualContext& context, const LaneCoupling& coupling,
                                   double& tau, double tout, LaneGrid& y);
    // The same on a grid finer than the dialogue's (y.size() = n > 11 points, an engine of 0 or n
    // points), through the propagator fineStep takes, each lane with the bits fineStep gives its
    // sweep point alone (see stepFineLanesOf). The exact arithmetic only: in the fast one a point of
    // a fine grid steps alone.
    bool takesFineLanes(int n) const { return arithmetic_ == Arithmetic::exact && (n_ == 0 || n_ == n); }
    LaneStepOutcome integrateLanes(DaeSystem system, const ResidualContext& context, const FineLaneCoupling& coupling,
                                   double& tau, double tout, FineLaneGrid& y);

    struct Work {
        std::int64_t steps = 0;       // system steps taken, failed ones included
        std::int64_t propagators = 0; // E and P pairs taken up: formed here or by another engine
        std::int64_t formed = 0;      // of those, formed by this engine
    };
    Work work() const { return work_; }

    // The propagators every engine of the process shares (on fine grids at most 48 MiB, on the
    // dialogue's at most 8 MiB, the oldest going first) are let go: engines still holding one keep
    // it, later ones form theirs anew.
    static void forgetSharedPropagators();
    // Whether the dialogue's grid's propagators are shared (by default they are); while they are
    // not, each engine forms its own and those already shared are kept aside, for a benchmark to
    // compare the two. The values are the same either way.
    static void shareDialoguePropagators(bool share);

private:
    const StepPropagator& propagatorFor(DaeSystem system, int n, double tau, double tout,
                                        const ResidualContext& context);
    const ToeplitzPropagator& toeplitzFor(DaeSystem system, int n, double tau, double tout,
                                          const ResidualContext& context);
    StepOutcome fineStep(DaeSystem system, int n, const ResidualContext& context, double& tau, double tout,
                         GridArray& y, GridArray& yp);
    bool fineTangents(DaeSystem system, int n, const ResidualContext& context, double tau, double tout,
                      std::span<const Tangent> tangents);

    int n_;
    Arithmetic arithmetic_;
    // Per system: the propagators taken up so far (formed here or by another engine of the process)
    // and the one the last step used.
    std::array<std::vector<StepPropagator>, 3> cache_;
    std::array<std::size_t, 3> lastUsed_{};
    // Shared with every other engine of the process that met the same step (see toeplitzFor).
    std::array<std::vector<std::shared_ptr<const ToeplitzPropagator>>, 3> fineCache_;
    std::array<std::size_t, 3> fineLastUsed_{};
    std::vector<double> fineForcing_, fineEnd_; // work space of the fine steps
    FineLaneGrid fineLaneForcing_, fineLaneEnd_; // and of the fine steps side by side (the end trades with the states)
    Work work_;
};

} // namespace flowchamber
