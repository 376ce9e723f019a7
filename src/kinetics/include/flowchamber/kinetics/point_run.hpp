#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/kinetics/run_levels.hpp>
#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/grid_points.hpp>
#include <flowchamber/model/names.hpp>
#include <flowchamber/model/value_flags.hpp>

namespace flowchamber {

// One run of the adhesion model: one set of conditions (chamber, flow, rate constants, total time)
// integrated from an empty chamber on the dialogue's time steps, with the densities read where and
// when the caller asks. The one entry through which every front end computes a single point.
struct PointRequest {
    Conditions conditions;          // with the derived quantities filled in (deriveQuantities)
    std::int32_t couplingSteps = 1; // exchanges between the populations per time step (1: the dialogue's)
    // When to read: at the ends of these time steps (1 ... timeStepCountOf the conditions), as the
    // dialogue records them, or at these times of flow in s within the run. Give one of the two.
    std::vector<std::int32_t> steps;
    std::vector<double> times;
    // Where to read: the positions x* = 0, 0.1 ... 1 as the dialogue's grid points 1 (inlet) ... 11
    // (outlet), in the order wanted, whatever the grid the equations are solved on.
    std::vector<int> positions;
    // Points of the grid along the chamber the equations are solved on (isModelGrid): the dialogue's
    // 11, or a finer one closer to the continuous answer.
    std::int32_t gridPoints = dialogueGridPoints;
    // How the landing cells enter the equations on that grid (perSegment: the model's n-point equations).
    LandingForm landing = LandingForm::perSegment;
    // How far the model is refined toward its continuous answer: unless one of the two is set, the one
    // run above (grid, exchanges, landing); a fixed combination of runs (a fit's forward run, the same
    // smooth function of the constants at every call); or a refinement settled for this point, for
    // which the grid, exchanges and landing above are not used.
    std::optional<Combination> combination{};
    std::optional<Refinement> refinement{};
    // The rate constants (each at most once) whose logarithms the densities' tangents are carried for,
    // beside the states through every step: the derivatives a fit needs, from one run. The engine must
    // carry tangents in the exact arithmetic (the exact step engine); not with a refinement, whose
    // combination changes with the constants.
    std::vector<RateConstant> tangents{};

    std::size_t readingCount() const { return steps.empty() ? times.size() : steps.size(); }
};

// How a point's integration failed: the whole story in plain words, and its parts.
struct PointFailure {
    std::string message;            // the integrator's failure as a sentence, without advice
    std::int32_t step = 0;          // the failing time step, from 1
    std::int32_t stepCount = 0;     // time steps of the run
    double timeSeconds = 0.0;       // time of flow at the end of that step
    std::string system;             // "near-wall", "contact" or "rolling"
    std::int32_t couplingSteps = 1; // exchanges per time step of the failing integration
    std::string integratorMessage;  // the integrator's own words
};

// How the densities of a point move with the logarithms of some of its rate constants:
// densities[t][state][reading * positions + k] for the t-th constant asked for, laid out as the
// densities of the point's result (cells per cm^2 per unit of log constant).
struct PointTangents {
    std::vector<RateConstant> constants;
    std::vector<std::array<std::vector<double>, cellStateCount>> densities;

    double at(std::size_t tangent, CellState state, std::size_t reading, std::size_t positions, std::size_t k) const {
        return densities[tangent][static_cast<std::size_t>(state)][reading * positions + k];
    }
};

// The densities of one point, cells per cm^2 of floor, at every reading (time) and grid point of
// the request. The status is on the result: `failure` is set when the integration failed, and
// then every value is NaN and every flag says failed; a refinement that did not settle flags its
// values not_converged.
struct PointResult {
    std::optional<PointFailure> failure;
    std::int32_t couplingSteps = 1; // behind these values
    std::int32_t gridPoints = dialogueGridPoints;
    std::int32_t timeStepCount = 0; // of the run
    std::size_t positions = 0;      // grid points per reading
    // densities[state][reading * positions + k]; transmigrated cells are 0 without transmigration.
    std::array<std::vector<double>, cellStateCount> densities;
    // Per reading and grid point, over the states the run has: negative, not finite, or failed.
    std::vector<unsigned> flags;
    // The tangents the request asked for (NaN everywhere when the point failed).
    PointTangents tangents;
    // The combination of runs behind the values and how its refinement settled.
    RefinementChoice choice;

    bool ok() const { return !failure.has_value(); }
    double at(CellState state, std::size_t reading, std::size_t k) const {
        return densities[static_cast<std::size_t>(state)][reading * positions + k];
    }
};

// Flags the values of a result that are negative (beyond a millionth of the point's largest of their
// state) or not finite, over the states the conditions have.
void flagPointValues(const Conditions& conditions, PointResult& result);

// Whether two requests ask for the same run apart from the five rate constants (Theta_fr ...
// Theta_rf): the same chamber, flow, transmigration, time, grid, landing form, exchanges, readings,
// combination, refinement and tangents.
bool differInRateConstantsOnly(const PointRequest& a, const PointRequest& b);

// The one entry for points: each request run as it asks (one run, a fixed combination or a settled
// refinement, with or without tangents) on one thread's engine. Points that differ in their rate
// constants only share the step operators: on the exact engine and the dialogue's grid they are
// stepped side by side, in the lanes of the machine's vectors, each with the values it gets alone, to
// the bit. A point that fails is a status on its result and does not stop the others. Throws
// std::invalid_argument for a request that cannot be run (a reading outside the run, a grid point off
// the grid, a grid that is not the model's, tangents the engine cannot carry or asked twice, both a
// combination and a refinement), IntegratorSetupFailure, and SweepCancelled once `cancel` is set
// (within a time step).
std::vector<PointResult> runPoints(std::span<const PointRequest> requests, DaeIntegrator& engine,
                                   const std::atomic<bool>* cancel = nullptr);

// One point: runPoints of that request alone, for the callers that run one flow condition at a time
// (a fit's forward runs, synthetic measurements).
inline PointResult runPoint(const PointRequest& request, DaeIntegrator& engine, const std::atomic<bool>* cancel = nullptr) {
    return std::move(runPoints(std::span<const PointRequest>(&request, 1), engine, cancel).front());
}

// The values a settling compares, per state; a state left empty does not count.
using StateValues = std::array<std::vector<double>, cellStateCount>;

// The largest change from `coarse` to `fine` (two levels of refinement, see refinement.hpp), each
// state relative to the largest value of `fine` of that state; infinite where a value is not finite
// (or a state is all zero before and not after).
double couplingChange(const StateValues& coarse, const StateValues& fine);

} // namespace flowchamber
