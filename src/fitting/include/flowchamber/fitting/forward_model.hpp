#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <flowchamber/fitting/measurements.hpp>
#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/grid.hpp>
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber::fit {

// The five rate constants in the order Theta_fr, Theta_ra, Theta_cc, Theta_ar, Theta_rf.
using RateValues = std::array<double, rateConstantCount>;

RateValues rateValuesOf(const RateConstants& rates);

// The run of each flow condition of the measurements: the run's conditions with the flow settings
// of the condition's rows, derived again.
Conditions conditionsFor(const Conditions& run, const FlowSettings& flow);

// What the model values at the measurements revealed beyond the values themselves: densities
// below zero or not finite, of any state, at the measured positions and times.
struct ValueChecks {
    double lowestDensity = 0.0; // cells/cm^2, over all grid points, states and measured times
    double largestDensity = 0.0;
    std::size_t notFinite = 0;
};

// The model's densities at the measurements, one forward run (the library's single-point run, from
// an empty chamber) per flow condition. The state at a measured time is taken at exactly that time:
// the library carries the state from the time step before by a shorter step with the same exchanges.
class ForwardModel {
public:
    // The model as the combination of runs gives it (one run, or runs on finer grids and with more
    // exchanges extrapolated toward the continuous answer).
    // The same combination for every flow condition, or one for each (in the order of the conditions).
    ForwardModel(const Conditions& run, const MeasurementSet& data, const Combination& combination);
    ForwardModel(const Conditions& run, const MeasurementSet& data, std::vector<Combination> perCondition);
    // One run on the dialogue's 11 points with this many exchanges per time step.
    ForwardModel(const Conditions& run, const MeasurementSet& data, int couplingSteps);

    std::size_t conditionCount() const { return conditions_.size(); }
    const Conditions& conditionsOf(std::size_t condition) const { return conditions_[condition]; }
    const std::vector<Combination>& combinations() const { return combinations_; }
    std::size_t measurementCount() const { return lookups_.size(); }

    // One integrator per condition for one thread: the exact step engine keeps the propagators of
    // its condition's step lengths from one forward run to the next.
    class Workspace {
    public:
        explicit Workspace(std::size_t conditions, Engine engine);
        DaeIntegrator& integrator(std::size_t condition) { return *integrators_[condition]; }
        // Whether its runs can carry the tangents of the values (the exact step engine).
        bool carriesTangents() const { return engine_ == Engine::exact; }

    private:
        std::vector<std::unique_ptr<DaeIntegrator>> integrators_;
        Engine engine_;
    };
    Workspace workspace(Engine engine) const { return Workspace(conditions_.size(), engine); }

    // Model densities (cells/cm^2) at every measurement, in the order of the measurements; false
    // when a forward run fails (the values are then incomplete).
    bool evaluate(const RateValues& rates, Workspace& workspace, std::span<double> values,
                  ValueChecks* checks = nullptr) const;
    // The same with constants of their own for each condition (ratesPerCondition[c]).
    bool evaluate(std::span<const RateValues> ratesPerCondition, Workspace& workspace, std::span<double> values,
                  ValueChecks* checks = nullptr) const;
    // The same for condition c alone: the values of the other conditions' measurements are left as
    // they are. Different conditions may run at once on one workspace (each has its integrator).
    bool evaluateCondition(std::size_t c, const RateValues& rates, Workspace& workspace, std::span<double> values) const {
        return runCondition(c, rates, workspace, values, nullptr);
    }

    // The same with the derivatives of the values with respect to the logarithms of `constants`, from
    // one run that carries their tangents: tangents[t][k] for each measurement k of condition c (the
    // others' left as they are). The workspace must carry tangents.
    bool evaluateConditionWithTangents(std::size_t c, const RateValues& rates, std::span<const RateConstant> constants,
                                       Workspace& workspace, std::span<double> values,
                                       std::span<std::vector<double>> tangents) const;

    // The runs of condition c's combination one at a time, so that the runs of one condition can be
    // spread over threads (each on a workspace of its own): runLevel makes run k of the
    // levelCount(c) distinct runs, with the tangents of `constants` when any are given, and
    // combineLevels sums them into what evaluateCondition (or evaluateConditionWithTangents) gives,
    // to the bit. combineLevels counts the forward run.
    struct LevelRun {
        PointResult result;
        PointTangents tangents;
    };
    std::size_t levelCount(std::size_t c) const { return levels_[c].size(); }
    void runLevel(std::size_t c, std::size_t k, const RateValues& rates, std::span<const RateConstant> constants,
                  Workspace& workspace, LevelRun& run) const;
    bool combineLevels(std::size_t c, std::span<const LevelRun> runs, std::size_t tangentCount, std::span<double> values,
                       std::span<std::vector<double>> tangents) const;

    // Densities of one condition at the given times, per state and grid point:
    // result[time][state](gridPoint); none when the run fails.
    std::optional<std::vector<std::array<GridArray, cellStateCount>>>
    statesAt(std::size_t condition, const RateValues& rates, std::span<const double> times, Workspace& workspace) const;

    // Every run so far, and of them those that carried tangents.
    std::size_t forwardRuns() const { return forwardRuns_.load(); }
    std::size_t tangentRuns() const { return tangentRuns_.load(); }

private:
    // One forward run of condition c, its values put at its measurements; false when it fails.
    bool runCondition(std::size_t c, const RateValues& rates, Workspace& workspace, std::span<double> values,
                      ValueChecks* checks) const;

    struct Lookup {
        std::size_t time = 0;     // index into the condition's times
        std::size_t position = 0; // index into the condition's measured grid points
        CellState state = CellState::rolling;
        bool bound = false; // rolling + adherent
    };
    std::vector<Conditions> conditions_;
    std::vector<std::vector<double>> times_;              // per condition, distinct, ascending
    std::vector<std::vector<std::size_t>> measurements_;  // per condition, indices of its rows
    std::vector<std::vector<int>> positions_;             // per condition, the measured positions
    std::vector<Lookup> lookups_;                         // per measurement
    std::vector<Combination> combinations_; // per condition
    std::vector<std::vector<RunLevel>> levels_; // per condition, the distinct runs of its combination
    // Fills the values (and tangents) of condition c's measurements from its combined run.
    bool fill(std::size_t c, const PointResult& run, const PointTangents* moved, std::span<double> values,
              std::span<std::vector<double>> tangents) const;
    mutable std::atomic<std::size_t> forwardRuns_{0};
    mutable std::atomic<std::size_t> tangentRuns_{0};
};

} // namespace flowchamber::fit
