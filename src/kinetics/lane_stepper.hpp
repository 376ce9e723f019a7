#pragma once

// Points side by side: on the dialogue's grid the exact engine steps a block of points at once, each
// in a lane of the machine's vectors (see ExactStepEngine::integrateLanes), and the explicit update
// runs over the block the same way. Every lane sees the same products, sums and divisions in the
// same order as its point stepped alone (point_stepper.hpp), so the tables are the same to the bit.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "exact_step_engine.hpp"
#include <flowchamber/kinetics/sweep_observer.hpp>

#include "lane_rolling_layer.hpp"
#include "point_stepper.hpp"
#include "update_kernels.hpp"

namespace flowchamber {

// Whether points of this stepping can be stepped side by side on this engine: on the dialogue's
// grid, the model's own equations in either arithmetic, the refined ones in the exact arithmetic
// (a point of the refined equations steps alone in the fast arithmetic, so its values stay as they
// were); on a finer grid, either equations in the exact arithmetic (in the fast one a point of a
// fine grid steps alone).
ExactStepEngine* laneEngineOf(const Stepping& stepping, DaeIntegrator& integrator);

// What the refined equations carry beside a block's populations (see PointState): the exchanges
// at the start of the step under way and of the step before, the near-wall and rolling cells at
// the step's start, the length of the step before, and the rolling cells' inlet layer of the lanes.
template <typename Grid> struct RefinedLanesOn {
    // The exchanges now and a step before, in turn: a step's start becomes the step before by
    // turning the index, not by copying the dialogue grid's arrays.
    std::array<LaneCouplingOn<Grid>, 2> exchanges{};
    int nowAt = 0;
    LaneCouplingOn<Grid>& now() { return exchanges[static_cast<std::size_t>(nowAt)]; }
    LaneCouplingOn<Grid>& before() { return exchanges[static_cast<std::size_t>(1 - nowAt)]; }
    Grid Y1AtStart{}, Y3AtStart{};
    double stepBefore = 0.0;
    LaneRollingLayer<Grid> layer{};
};

// The state of a block on one grid: its populations and exchanges and, in the refined equations,
// what they carry beside them.
template <typename Grid> struct LaneStateOn {
    LaneBlockStateOn<Grid> block{};
    RefinedLanesOn<Grid> refined{};
};

// A thread's blocks: on the dialogue's grid, or on a finer one, whose arrays are made when its
// first block starts and kept for the blocks after it.
struct LaneState {
    LaneStateOn<LaneGrid> dialogue{};
    std::unique_ptr<LaneStateOn<FineLaneGrid>> fine;
};

// A block of points under way: where it starts in the order of the points, how many lanes it fills,
// their rate constants, who hears each, the lanes still running (a lane whose values stopped being
// finite numbers has failed) and how each failed.
struct LaneBlock {
    std::size_t first = 0;
    int count = 0;
    std::span<const RatePoint> rates;
    std::span<SweepObserver* const> observers;
    std::uint32_t live = 0;
    std::array<std::optional<StepFailure>, sweepLanes> failures;
};

// A block of up to sweepLanes points from an empty chamber to the end of the run (or until `abandon`
// is set), each lane heard by its observer. Throws SweepCancelled.
void runLaneBlock(const SteppingInputs& inputs, ExactStepEngine& engine, LaneState& state, LaneBlock& block,
                  std::span<const Observation> observations, const std::atomic<bool>* cancel,
                  const std::atomic<bool>* abandon);

} // namespace flowchamber
