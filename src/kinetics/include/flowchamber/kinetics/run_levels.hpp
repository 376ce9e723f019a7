#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <vector>

#include <flowchamber/model/conditions.hpp>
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
    // An automatic grid also settles, short of the finest grid, where its last two changes show the
    // extrapolations converging faster than the second order they remove (the later at most a
    // quarter of the earlier) and the next change, foretold as the later times their ratio, is
    // below half the tolerance: the next grid, the costliest run so far, would then be read only to
    // confirm a change within the tolerance of the values reported. Off: every grid runs until two
    // extrapolations differ by less than the tolerance.
    bool foretoldSettling = true;
    bool operator==(const Refinement&) const = default;
};

// The dialogue program's model: 11 points, one exchange per time step.
Refinement dialogueRefinement();

// The fewest grid points an automatic grid may stop at: three grids are needed to see two
// extrapolations settle.
inline constexpr std::int32_t leastFinestGrid = 41;

// The finest grid an automatic grid settles the exchanges on; finer grids take its correction.
inline constexpr std::int32_t exchangeGrid = 21;

struct RefinementChoice {
    Combination combination;
    // The last two grid extrapolations' change, or the foretold next one where the grid settled on it
    // (Refinement::foretoldSettling); NaN: fixed grid.
    double gridChange = std::numeric_limits<double>::quiet_NaN();
    double couplingChange = std::numeric_limits<double>::quiet_NaN(); // on the finest grid its exchanges were settled on, k vs 2k; NaN: fixed
    bool ok = true;       // every run the combination needs succeeded
    bool settled = true;  // every automatic refinement met its tolerance
};

} // namespace flowchamber
