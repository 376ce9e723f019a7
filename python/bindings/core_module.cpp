// flowchamber._core: the library's computation for Python. Everything here converts Python values
// to the library's records, runs the library without the GIL, and converts its results back; the
// computation itself lives in the library alone.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/parallel.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/model/input_units.hpp>
#include <flowchamber/model/names.hpp>
#include <flowchamber/model/sweep_columns.hpp>
#include <flowchamber/model/time_stepping.hpp>

#include "config_sweep_binding.hpp"
#include "share_merge_binding.hpp"
#include "errors.hpp"
#include "count_binding.hpp"
#include "design_binding.hpp"
#include "fit_binding.hpp"
#include "interruptible.hpp"

namespace py = pybind11;

namespace flowchamber::python {

namespace {

using RateValues = std::array<double, rateConstantCount>;

Engine engineNamed(const std::string& name) {
    if (const std::optional<Engine> named = stringToEngine(name)) return *named;
    throw py::value_error("engine: expected \"ida\" or \"exact\", got \"" + name + "\"");
}

// The chamber as DATA.TXT gives it, in its units and order, converted as every front end converts it.
Chamber chamberOf(const std::vector<double>& data) {
    if (data.size() != 9)
        throw py::value_error("chamber: expected the nine values of DATA.TXT, got " + std::to_string(data.size()));
    Chamber c{data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7], data[8]};
    convertDefaultsToSi(c);
    return c;
}

// The constants of each point, a row of Theta_fr, Theta_ra, Theta_cc, Theta_ar, Theta_rf.
std::vector<RateValues> rateRowsOf(const py::array_t<double, py::array::c_style | py::array::forcecast>& rates) {
    if (rates.ndim() != 2 || rates.shape(1) != rateConstantCount) {
        std::string order;
        for (const RateConstant r : allRateConstants) order += (order.empty() ? "" : ", ") + std::string(symbolOf(r));
        throw py::value_error("rates: expected an array of shape (points, 5): " + order + " in each row");
    }
    std::vector<RateValues> rows(static_cast<std::size_t>(rates.shape(0)));
    const auto r = rates.unchecked<2>();
    for (std::size_t k = 0; k < rows.size(); ++k)
        for (int c = 0; c < rateConstantCount; ++c) rows[k][static_cast<std::size_t>(c)] = r(static_cast<py::ssize_t>(k), c);
    return rows;
}

py::array_t<double> densityArray(const std::vector<double>& values, std::size_t points, std::size_t observations) {
    py::array_t<double> array({points, observations, static_cast<std::size_t>(gridPointCount)});
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

// The first point that failed, in the order of the points, on its way to the caller.
struct FailedPoint {
    std::size_t point;
    PointFailure failure;
};

py::dict sweepPoints(const std::vector<double>& chamber, double shearStress, double rollingVelocity,
                     double inletConcentration, double totalTime,
                     const py::array_t<double, py::array::c_style | py::array::forcecast>& rates,
                     std::optional<double> transmigrationTime, std::optional<std::vector<std::int32_t>> steps, std::optional<std::vector<double>> times,
                     int couplingSteps, const std::string& engine, unsigned threads) {
    Conditions conditions;
    conditions.chamber = chamberOf(chamber);
    conditions.flow.shearStress = shearStress;
    conditions.flow.rollingVelocity = rollingVelocityFromMicrometresPerSecond(rollingVelocity);
    conditions.flow.inletConcentration = inletConcentrationFromMillionsPerMl(inletConcentration);
    conditions.totalTime = totalTime;
    conditions.rates.hasTransmigration = transmigrationTime.has_value();
    conditions.rates.transmigrationTime = transmigrationTime.value_or(0.0);
    deriveQuantities(conditions);
    const std::vector<RateValues> points = rateRowsOf(rates);
    const Engine chosenEngine = engineNamed(engine);

    PointRequest request;
    request.conditions = conditions;
    const std::int32_t timeStepCount = timeStepCountOf(conditions, dialogueOutputStep);
    if (couplingSteps < 1) throw py::value_error("coupling_steps: expected 1 or more, got " + std::to_string(couplingSteps));
    request.couplingSteps = couplingSteps;
    if (steps && times) throw py::value_error("steps and times: give one of them, not both");
    if (!steps && !times) steps = std::vector<std::int32_t>{timeStepCount};
    const double stepSeconds = outputStepSeconds(conditions, dialogueOutputStep);
    std::vector<double> observedSeconds;
    if (steps) {
        for (std::int32_t step : *steps) {
            if (step < 1 || step > timeStepCount)
                throw py::value_error("steps: " + std::to_string(step) + " is not a time step of the run (1 to " +
                                      std::to_string(timeStepCount) + ")");
            observedSeconds.push_back(step * stepSeconds);
        }
        request.steps = *steps;
    } else {
        for (double t : *times) {
            if (!(t >= 0.0 && t <= timeStepCount * stepSeconds))
                throw py::value_error("times: " + std::to_string(t) + " s is not within the run (0 to " +
                                      std::to_string(timeStepCount * stepSeconds) + " s)");
        }
        observedSeconds = *times;
        request.times = *times;
    }
    for (int g = 1; g <= gridPointCount; ++g) request.positions.push_back(g);

    // Each point a single-point run of the library, on the library's threads, taken in order.
    const std::size_t observations = request.readingCount();
    const std::size_t perPoint = observations * gridPointCount;
    StateValues densities;
    for (std::vector<double>& state : densities) state.assign(points.size() * perPoint, 0.0);
    // On the exact engine eight points go to a thread at a time and are stepped side by side; IDA takes
    // them one by one, so that the threads share out even a few points.
    const std::size_t perItem = chosenEngine == Engine::exact ? static_cast<std::size_t>(sweepLanes) : 1;
    const std::size_t items = (points.size() + perItem - 1) / perItem;
    const unsigned threadsUsed = threadCount(threads, items);
    std::vector<std::unique_ptr<DaeIntegrator>> engines;
    for (unsigned t = 0; t < threadsUsed; ++t) engines.push_back(makeEngine(chosenEngine));
    InOrderRunner runner(items, threadsUsed, 2 * static_cast<std::size_t>(threadsUsed));
    std::vector<std::vector<PointResult>> made(runner.window());
    std::atomic<bool> cancel{false};
    try {
        runInterruptibly(cancel, [&] {
            runner.run(
                [&](unsigned thread, std::size_t item) {
                    std::vector<PointRequest> requests;
                    for (std::size_t k = item * perItem; k < std::min(points.size(), (item + 1) * perItem); ++k) {
                        PointRequest point = request;
                        for (const RateConstant r : allRateConstants)
                            rateValue(point.conditions.rates, r) = points[k][static_cast<std::size_t>(r)];
                        requests.push_back(std::move(point));
                    }
                    made[item % runner.window()] = runPoints(requests, *engines[thread], &cancel);
                },
                [&](std::size_t item) {
                    std::size_t k = item * perItem;
                    for (const PointResult& result : made[item % runner.window()]) {
                        if (!result.ok()) throw FailedPoint{k, *result.failure};
                        for (std::size_t s = 0; s < densities.size(); ++s)
                            std::copy(result.densities[s].begin(), result.densities[s].end(),
                                      densities[s].begin() + static_cast<std::ptrdiff_t>(k * perPoint));
                        ++k;
                    }
                },
                &cancel);
            if (cancel.load()) throw SweepCancelled();
        });
    } catch (const FailedPoint& failed) {
        raiseIntegrationError(failed.failure, points[failed.point], failed.point);
    }

    py::dict result;
    result["time"] = py::array_t<double>(observedSeconds.size(), observedSeconds.data());
    std::array<double, gridPointCount> positions{};
    for (int g = 1; g <= gridPointCount; ++g) positions[static_cast<std::size_t>(g - 1)] = positionOfGridPoint(g);
    result["position"] = py::array_t<double>(positions.size(), positions.data());
    for (const CellState s : allCellStates)
        result[py::str(std::string(nameOf(s)))] = densityArray(densities[static_cast<std::size_t>(s)], points.size(), observations);
    result["time_step_count"] = timeStepCount;
    return result;
}

} // namespace

} // namespace flowchamber::python

PYBIND11_MODULE(_core, m) {
    using flowchamber::python::fitConfig;
    using flowchamber::python::sweepConfig;
    using flowchamber::python::sweepPoints;
    using flowchamber::python::mergeShareFiles;
    using flowchamber::python::shareIdentity;
    using flowchamber::python::shareText;
    m.doc() = "The flowchamber library's computation, called from Python; use the functions of flowchamber.";
    using namespace py::literals;
    m.def("sweep_points", &sweepPoints, "chamber"_a, "shear_stress"_a, "rolling_velocity"_a, "inlet_concentration"_a,
          "total_time"_a, "rates"_a, py::kw_only(), "transmigration_time"_a = py::none(), "steps"_a = py::none(),
          "times"_a = py::none(), "coupling_steps"_a = 1, "engine"_a = "ida", "threads"_a = 0u,
          R"doc(Integrates the adhesion model at each sweep point from an empty chamber.

chamber: the nine values of DATA.TXT in its order and units (b in inch, w and L in cm, viscosity in
cp, cell and medium density in g/ml, a and lm in micro-metre, largest occupied fraction).
shear_stress in dyn/cm^2, rolling_velocity in micro-metre/s, inlet_concentration in million
cells/ml, total_time in s, transmigration_time in s or None for no transmigration.
rates: array of shape (points, 5), one sweep point a row: Theta_fr, Theta_ra, Theta_cc, Theta_ar,
Theta_rf. steps: time steps (1 ... time_step_count) at which to keep the densities, or times:
times of flow in seconds; neither keeps the last time step. coupling_steps: exchanges between the
populations per time step (1 as in the dialogue program). engine: "ida" or "exact". threads: 0
for one per core.

Returns a dict: "rolling", "adherent", "transmigrated" (cells/cm^2, shape (points, times, 11)),
"time" (s), "position" (x* of the 11 grid points) and "time_step_count". The GIL is released
while the sweep runs, and Ctrl+C stops it. Raises ValueError for unusable arguments and
flowchamber.IntegrationError when a sweep point cannot be integrated.)doc");

    m.def(
        "sweep_columns",
        [] {
            py::list columns;
            for (const flowchamber::SweepColumn& column : flowchamber::sweepColumns)
                columns.append(py::dict("name"_a = std::string(column.name), "unit"_a = std::string(column.unit),
                                        "holds"_a = std::string(column.holds), "can_be_empty"_a = column.canBeEmpty));
            return columns;
        },
        "The columns of a sweep's rows in their order, as the sweep tool's CSV has them: each a dict of its name, unit "
        "(\"\" for none), what it holds and whether a missing value leaves its field empty.");
    m.def("sweep_config", &sweepConfig, "toml_text"_a, "file_name"_a, py::kw_only(), "threads"_a = 0u,
          "engine"_a = py::none(), "keep_failed_points"_a = false, "fast_math"_a = false, "task"_a = 0u, "tasks"_a = 1u,
          "times"_a = py::none(), "positions"_a = py::none(),
          R"doc(Runs the sweep of a run config (TOML text; file_name names it in messages and locates a
data_file) with the sweep library, as flowchamber-sweep does.

threads: 0 for one per core. engine: "exact" or "ida", None for the config's choice (else exact).
keep_failed_points: keep a failing sweep point as rows flagged "failed" with missing values, as the
sweep tool does, instead of raising flowchamber.IntegrationError. fast_math: the exact engine with
reciprocals and fused multiply-adds (the sweep tool's --fast-math; [run] arithmetic = "fast").

times, positions: keep only the rows at these times of flow (s) and positions (x*), each one of
the config's; None keeps all.

Returns the columns of the sweep tool's CSV in its order, as numpy arrays, built in place (flags as
a tuple of int8 codes and the list of texts they stand for). The GIL is released while the sweep runs, and Ctrl+C stops it. Raises ValueError naming
the file (or dict), the table and the key of a config the reader refuses.)doc");

    m.def("share_identity", &shareIdentity, "toml_text"_a, "file_name"_a, py::kw_only(), "engine"_a = py::none(),
          "fast_math"_a = false,
          "The fingerprint and sweep points that a share of this config carries in its first line.");
    m.def("share_text", &shareText, "columns"_a, "task"_a, "tasks"_a, "fingerprint"_a, "points"_a,
          "The CSV of a share, as flowchamber-sweep --task K --tasks M writes it, from the columns of sweep_config.");
    m.def("merge_share_files", &mergeShareFiles, "paths"_a, py::kw_only(), "mixed_fast_math"_a = false,
          "flowchamber-sweep --merge of the share files: the merged CSV text; ValueError with the merge's line.");

    m.def("fit_config", &fitConfig, "toml_text"_a, "file_name"_a, "measurements_text"_a, "measurements_name"_a,
          py::kw_only(), "starts"_a = py::none(), "threads"_a = py::none(), "ida_check"_a = false,
          R"doc(Fits the free constants of a run config with [fit] (TOML text) to measurements in the
fitting tool's CSV format, with the fit library, as flowchamber-fit does (starts, threads and
ida_check are its --starts, --threads and --engine ida).

Returns a dict of the result: "parameters" (per fitted parameter by its JSON name: estimate,
std_error, wald_lower, wald_upper, profile_lower, profile_upper, identifiable, note, condition,
profile_values, profile_costs), the goodness of fit, the likelihood, "status" and its reason,
"warnings", "comparison", "table" (the tool's printed table), "json" and "fitted_csv" (the tool's
.fit.json and .fit.csv). An unsound fit is returned with its status. The GIL is released while the
fit runs; Ctrl+C is raised when it ends. Raises ValueError for a config or measurements that cannot
be used.)doc");

    flowchamber::python::addDesignFunctions(m);
    flowchamber::python::addCountFunctions(m);
}
