#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/model/grid_points.hpp>

namespace flowchamber {

// The model's answer carries two errors that are first order in a step: the spacing of the grid
// along the chamber, 1 / (n - 1), and the time between two exchanges of cells between the
// populations. Both halve when their step halves, so two runs whose step differs by a factor of 2
// combine into 2 fine - coarse, whose first-order error is gone (Richardson extrapolation). The
// grid's first-order error comes from where the landing cells enter and from the rolling cells'
// layer at the inlet, the exchanges' from holding each exchange at its value at the step's start;
// the automatic grid takes the refined equations (LandingForm::secondOrder), which have the same
// continuous answer and errors of second order in both steps, and combines grids, and exchanges,
// as (4 fine - coarse) / 3. The sweep tool, the fit and Python report such combinations by
// default: the continuous answer to about a thousandth, where the dialogue's 11 points with one
// exchange err by 5 to 15 percent.

// One run of the model: its grid, its landing form and its exchanges per time step.
struct RunLevel {
    std::int32_t gridPoints = dialogueGridPoints;
    std::int32_t couplingSteps = 1;
    LandingForm landing = LandingForm::perSegment;
    auto operator<=>(const RunLevel&) const = default;
};

struct WeightedRun {
    double weight = 1.0;
    RunLevel level;
    bool operator==(const WeightedRun&) const = default;
};

// The values reported: the sum of weight x run over the runs (one run of weight 1 when nothing is
// extrapolated). A fixed combination is a smooth function of the rate constants, which is what a
// fit needs.
struct Combination {
    std::vector<WeightedRun> runs;
    // The finest grid, and the most exchanges per time step of the runs (on that grid, or on the grid
    // its exchanges' correction comes from): the columns grid_points and coupling_steps.
    RunLevel finest;
    bool operator==(const Combination&) const = default;
};

// A combination of one run.
Combination singleRun(RunLevel level);

// How far a front end refines the model toward its continuous answer. Fixed: the runs on that grid
// with that many exchanges (11 and 1: the dialogue's numbers). Automatic exchanges: on a grid, the
// exchanges are doubled from 1 (in the refined equations from leastCouplingSteps) until the values
// at k and 2k differ by less than the tolerance, and the two are extrapolated. Automatic grid:
// grids of 11, 21, 41 ... points (up to the largest allowed) are run in the refined equations, each
// with its exchanges, successive grids are extrapolated, and refining stops once two successive
// extrapolations differ by less than the tolerance. With both automatic, the grids beyond
// exchangeGrid run the first exchanges of the ladder (1, or leastCouplingSteps) and
// take the exchanges' correction of exchangeGrid points, provided the grid before exchangeGrid
// gives a correction that agrees with it to the exchanges' tolerance: the exchanges' error hardly
// depends on the grid, and those runs are the costly ones. Each difference is the largest over
// the kinds of density, each relative to the largest value of its kind.
struct Refinement {
    bool automaticGrid = true;
    std::int32_t gridPoints = dialogueGridPoints; // fixed grid
    double gridTolerance = 1e-3;
    std::int32_t maxGridPoints = 321;             // automatic: the finest grid tried
    bool automaticCoupling = true;
    std::int32_t couplingSteps = 1;               // fixed exchanges
    double couplingTolerance = 1e-3;
    std::int32_t maxCouplingSteps = 64;           // automatic: the most exchanges tried
    // Automatic exchanges on the automatic grid start doubling here, and the grids beyond
    // exchangeGrid run this many: the refined equations' exchanges, carried on to each step's
    // middle, are stable only while each exchange moves a small share of a population
    // (stableRefinedExchanges). The point runs set it from their constants.
    std::int32_t leastCouplingSteps = 1;
};

// The fewest exchanges per time step, a power of 2, at which every exchange of the refined
// equations that feeds back on its own population (capture from the contact band into rolling,
// release and firm adhesion of rolling cells) moves at most a quarter of it in one exchange: their
// stability numbers (model/stability_numbers.hpp) at most 1/4; capture by bound cells, at the bound
// density where it is largest, at most 1/2. Carried on to the step's middle, those exchanges
// zig-zag from a number of about 0.8 on fine grids, where the model's own, held at the step's
// start, do from 1; from about 0.45 on, the finer grids no longer agree to 1e-3 (capture at
// 2 dyn/cm^2 and Theta_fr 300 /m did not settle by 321 points; with two exchanges, on 321).
std::int32_t stableRefinedExchanges(const Conditions& conditions);

// The refinement as asked, with its exchanges starting where those of one point (or one flow
// condition of a fit) with these conditions and constants are stable.
Refinement refinementFor(const Refinement& asked, const Conditions& conditions);

// The dialogue program's model: 11 points, one exchange per time step.
Refinement dialogueRefinement();

// The fewest grid points an automatic grid may stop at: three grids are needed to see two
// extrapolations settle.
inline constexpr std::int32_t leastFinestGrid = 41;

// The finest grid an automatic grid settles the exchanges on; finer grids take its correction.
inline constexpr std::int32_t exchangeGrid = 21;

struct RefinementChoice {
    Combination combination;
    double gridChange = std::numeric_limits<double>::quiet_NaN();     // last two grid extrapolations; NaN: fixed grid
    double couplingChange = std::numeric_limits<double>::quiet_NaN(); // on the finest grid its exchanges were settled on, k vs 2k; NaN: fixed
    bool ok = true;       // every run the combination needs succeeded
    bool settled = true;  // every automatic refinement met its tolerance
};

// Applies the refinement: valuesAt(level, values) runs the model at that level and fills the values
// the settling compares (a state left empty does not count); false when the run fails. Each level is
// run at most once. Throws std::invalid_argument for a refinement that cannot be applied (a fixed
// grid off the model's grids, an automatic grid whose finest is below 41 points, no exchanges).
RefinementChoice settleRefinement(const Refinement& refinement,
                                  const std::function<bool(RunLevel level, StateValues& values)>& valuesAt);

// The sum of a combination over the results of its runs, value by value (runs[k] belongs to
// combination.runs[k]); the failure of the first failed run, if any, with every value NaN.
PointResult combineRuns(const Combination& combination, const std::vector<const PointResult*>& runs,
                        const Conditions& conditions);

// One point refined as asked: the request's grid and exchanges are not used.
struct RefinedPoint {
    PointResult result;
    RefinementChoice choice;
};
RefinedPoint runRefinedPoint(const PointRequest& request, const Refinement& refinement, DaeIntegrator& engine,
                             const std::atomic<bool>* cancel = nullptr);

// Several points refined as asked, each as runRefinedPoint refines it, to the bit. With a fixed grid
// and fixed exchanges the points run together (runPoints: side by side where they differ in their
// rate constants only); an automatic refinement settles each point on its own.
std::vector<RefinedPoint> runRefinedPoints(std::span<const PointRequest> requests, const Refinement& refinement,
                                           DaeIntegrator& engine, const std::atomic<bool>* cancel = nullptr);

// One point at a fixed combination (a fit's forward run).
PointResult runCombination(const PointRequest& request, const Combination& combination, DaeIntegrator& engine,
                           const std::atomic<bool>* cancel = nullptr);

// The same sum over the tangents of the runs (runs[k] belongs to combination.runs[k], each with the
// same constants); NaN everywhere when `combined` (combineRuns of the same runs) failed.
PointTangents combineTangents(const Combination& combination, const std::vector<const PointTangents*>& runs,
                              const PointResult& combined);

// The same with the tangents of the densities with respect to the logarithms of `constants`: the
// combination is a fixed weighted sum of its runs, so its tangents are the same sum of the runs'
// tangents (runPointWithTangents; the engine must carry tangents).
PointResult runCombinationWithTangents(const PointRequest& request, const Combination& combination,
                                       std::span<const RateConstant> constants, DaeIntegrator& engine,
                                       PointTangents& tangents, const std::atomic<bool>* cancel = nullptr);

} // namespace flowchamber
