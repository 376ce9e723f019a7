// The one file of the explorer that calls the library: the run config reader, the sweep of a run
// config and the fit. Everything else of the explorer deals in TOML text and JSON.

#include "explore_compute.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <thread>

#include <flowchamber/configrun/config_sweep.hpp>
#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/fit_config.hpp>
#include <flowchamber/fitting/fit_error.hpp>
#include <flowchamber/fitting/measurements.hpp>
#include <flowchamber/fitting/results.hpp>
#include <flowchamber/kinetics/cancel_scope.hpp>
#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/names.hpp>
#include <flowchamber/model/sweep_columns.hpp>
#include <flowchamber/runconfig/run_config.hpp>
#include <flowchamber/version/build_version.hpp>

namespace flowchamber::explore {

namespace {

// JSON has no infinity or NaN, so such results are sent as null.
Json numberOrNull(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

template <class T> Json optionalOrNull(const std::optional<T>& value) { return value ? Json(*value) : Json(nullptr); }

// A config error becomes a RequestError, which counts as the sender's mistake. Its line number is
// removed because it would refer to the TOML text, not to the JSON that was sent.
RunConfig readRequestConfig(const std::string& tomlText, const ConfigRules& rules) {
    try {
        return readRunConfig(tomlText, requestConfigName, rules);
    } catch (const ConfigError& error) {
        throw RequestError(withoutTomlLine(error.what()));
    }
}

// The columns of the sweep tool's CSV.
Json sweepColumnNames() {
    Json columns = Json::array();
    for (const SweepColumn& column : sweepColumns) columns.push_back(std::string(column.name));
    return columns;
}

// A row's value in a column, as the CSV holds it: null where the CSV's field is empty, whole
// numbers as whole numbers.
Json jsonValueIn(const SweepRow& row, const SweepColumn& column) {
    switch (column.field) {
    case SweepField::couplingSteps: return row.couplingSteps;
    case SweepField::gridPoints: return row.gridPoints;
    case SweepField::point: return row.point;
    case SweepField::flags: return flagText(row.flags);
    default: return numberOrNull(row.number(column));
    }
}

class JsonRows final : public SweepSink {
public:
    void rows(std::span<const SweepRow> rows) override {
        for (const SweepRow& row : rows) {
            Json line = Json::array();
            for (const SweepColumn& column : sweepColumns) line.push_back(jsonValueIn(row, column));
            table.push_back(std::move(line));
        }
    }
    void failure(std::size_t point, const PointFailure& failure) override {
        failures.push_back(Json{{"point", point}, {"message", failure.message}});
    }

    Json table = Json::array();
    Json failures = Json::array();
};

// Stops a computation that runs longer than a request may, or once the server stops: it watches
// in slices of 50 ms, so that Ctrl+C ends a computation within a time step and a slice.
class Deadline {
public:
    Deadline(std::atomic<bool>& cancel, std::chrono::seconds limit, const std::atomic<bool>& stopping)
        : watcher_([this, &cancel, limit, &stopping] {
              const auto end = std::chrono::steady_clock::now() + limit;
              std::unique_lock lock(mutex_);
              while (!finished_) {
                  if (stopping.load()) {
                      stopped_ = true;
                      cancel.store(true);
                      return;
                  }
                  if (std::chrono::steady_clock::now() >= end) {
                      passed_ = true;
                      cancel.store(true);
                      return;
                  }
                  done_.wait_for(lock, std::chrono::milliseconds(50));
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        watcher_.join();
    }
    // The line of the LimitError for a computation cancelled by this deadline, none when it was
    // not (`what`: "sweep" or "fit").
    std::optional<LimitError> reason(const char* what, std::chrono::seconds limit) {
        std::lock_guard lock(mutex_);
        if (stopped_) return LimitError(503, "the explorer is stopping; the " + std::string(what) + " was cancelled");
        if (passed_)
            return LimitError(503, std::string(requestConfigName) + ": the " + what + " took longer than " +
                                       std::to_string(limit.count()) + " s, the most one request may compute, and was stopped; " +
                                       (std::string(what) == "fit" ? "free fewer constants, give fewer starts, fix grid_points and "
                                                                     "coupling_steps, or run flowchamber-fit on the config"
                                                                   : "shorten total_time_s, sweep fewer values, or run "
                                                                     "flowchamber-sweep on the config"));
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool passed_ = false;
    bool stopped_ = false;
    std::thread watcher_; // last: starts when the rest is ready
};

// The points of every grid a run extrapolates: one fixed grid, or the grids of 11, 21, 41 ... up to
// the finest "auto" may try.
std::size_t gridPointsSummed(bool automatic, std::size_t fixed, std::size_t finest) {
    if (!automatic) return fixed;
    std::size_t sum = 0;
    for (std::size_t n = 11; n <= std::max<std::size_t>(finest, 11); n = 2 * n - 1) sum += n;
    return sum;
}

void checkBudget(std::size_t bytes, const Limits& limits, const std::string& what, const std::string& advice) {
    if (bytes <= limits.memoryBytes) return;
    throw LimitError(413, std::string(requestConfigName) + ": " + what + " would need about " + std::to_string(bytes >> 20) +
                              " MiB, more than the " + std::to_string(limits.memoryBytes >> 20) +
                              " MiB one request may use; " + advice);
}

} // namespace

std::size_t estimatedBytes(std::size_t summedGridPoints, std::size_t readings, std::size_t runsHeld, std::size_t rows) {
    // Saturating: a config may ask for numbers whose product no size_t holds.
    const auto times = [](std::size_t a, std::size_t b) {
        return b != 0 && a > std::numeric_limits<std::size_t>::max() / b ? std::numeric_limits<std::size_t>::max() : a * b;
    };
    const std::size_t runs = times(times(times(summedGridPoints, std::max<std::size_t>(readings, 1)), std::max<std::size_t>(runsHeld, 1)), 200);
    const std::size_t answer = times(rows, 400);
    return runs > std::numeric_limits<std::size_t>::max() - answer ? std::numeric_limits<std::size_t>::max() : runs + answer;
}

Json sweepOf(const std::string& tomlText, const Limits& limits, unsigned threads, const std::atomic<bool>& stopping) {
    const RunConfig config = readRequestConfig(tomlText, ConfigRules{});
    const std::size_t points = sweepPointCount(config);
    if (points > limits.sweepPoints)
        throw RequestError(std::string(requestConfigName) + ": [sweep]: " + std::to_string(points) +
                           " sweep points are more than the " + std::to_string(limits.sweepPoints) +
                           " one request may compute; sweep fewer values, or run flowchamber-sweep on the config");
    const std::size_t times = config.times ? config.times->size() : dialogueRecordedSteps(config.base).size();
    const std::size_t rows = points * times * config.positions.size();
    if (rows > limits.rows)
        throw RequestError(std::string(requestConfigName) + ": " + std::to_string(points) + " sweep points x " +
                           std::to_string(times) + " times x " + std::to_string(config.positions.size()) +
                           " positions are " + std::to_string(rows) + " rows, more than the " + std::to_string(limits.rows) +
                           " one request may return; ask for fewer times_s or positions, or run flowchamber-sweep on the config");

    // One point at a time on the request's thread (more with `threads`), each on every grid it
    // extrapolates, at each reading.
    const std::size_t grids = gridPointsSummed(config.grid.automatic, static_cast<std::size_t>(config.grid.gridPoints),
                                               static_cast<std::size_t>(config.grid.maxGridPoints));
    checkBudget(estimatedBytes(grids, times, std::min<std::size_t>(points, std::max(threads, 1u)), rows), limits,
                "the sweep (" + std::to_string(grids) + " grid points summed over its grids x " + std::to_string(times) +
                    " times_s)",
                "ask for fewer times_s, a smaller grid_points or max_grid_points, or run flowchamber-sweep on the config");

    ConfigSweepOptions options;
    if (config.engine) options.engine = *config.engine;
    if (config.arithmetic == Arithmetic::fast) options.arithmetic = Arithmetic::fast;
    options.threads = threads;
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    JsonRows sink;
    try {
        Deadline deadline(cancel, limits.sweepTime, stopping);
        try {
            runConfigSweep(config, options, sink);
        } catch (const SweepCancelled&) {
            if (std::optional<LimitError> why = deadline.reason("sweep", limits.sweepTime)) throw *why;
            throw;
        }
    } catch (const IntegratorSetupFailure& error) {
        throw std::runtime_error(std::string(error.what()) + "; the server is short of memory");
    }
    return Json{{"columns", sweepColumnNames()}, {"rows", std::move(sink.table)}, {"points", points}, {"failures", std::move(sink.failures)}};
}

Json fitOf(const std::string& tomlText, const std::string& measurementsCsv, bool /*allowFlagged*/, const Limits& limits,
           unsigned threads, const std::atomic<bool>& stopping) {
    // The fit request that flowchamber-fit and Python make, from the texts of the request.
    fit::FitRequest request;
    try {
        request = fit::fitRequestFromText(tomlText, requestConfigName, measurementsCsv, "measurements",
                                          fit::FitOverrides{std::nullopt, threads, false});
    } catch (const ConfigError& error) {
        throw RequestError(withoutTomlLine(error.what()));
    } catch (const fit::MeasurementError& error) {
        throw RequestError(error.what());
    }
    const fit::FitSettings& settings = request.settings;
    const fit::MeasurementSet& data = request.data;
    if (settings.starts > limits.fitStarts)
        throw RequestError(std::string(requestConfigName) + ": [fit] starts: " + std::to_string(settings.starts) +
                           " starts are more than the " + std::to_string(limits.fitStarts) +
                           " one request may run; give fewer, or run flowchamber-fit");

    if (data.conditions.size() > limits.fitConditions)
        throw RequestError("measurements: " + std::to_string(data.conditions.size()) + " flow conditions are more than the " +
                           std::to_string(limits.fitConditions) +
                           " one fit request may run, each a model run of its own at every step of the fit; "
                           "fit fewer flows at once, or run flowchamber-fit");
    // Each flow condition's runs kept in its own integrator, on every grid they extrapolate, at each
    // of its measured times.
    std::size_t readings = 0;
    {
        std::vector<std::vector<double>> timesOf(data.conditions.size());
        for (const fit::Measurement& m : data.rows) timesOf[m.condition].push_back(m.time);
        for (std::vector<double>& t : timesOf) {
            std::sort(t.begin(), t.end());
            readings += static_cast<std::size_t>(std::unique(t.begin(), t.end()) - t.begin());
        }
    }
    const std::size_t grids = gridPointsSummed(!settings.gridPoints.has_value(), static_cast<std::size_t>(settings.gridPoints.value_or(11)),
                                               static_cast<std::size_t>(settings.maxGridPoints));
    checkBudget(estimatedBytes(grids, readings, 1, 0), limits,
                "the fit (" + std::to_string(grids) + " grid points summed over its grids x " + std::to_string(readings) +
                    " measured times over its flow conditions)",
                "fix a smaller grid_points or max_grid_points in [fit], or run flowchamber-fit");

    fit::FitResult result;
    std::atomic<bool> cancel{false};
    {
        // The fit carries no stop of its own: its runs take this one.
        const CancelScope scope(&cancel);
        Deadline deadline(cancel, limits.sweepTime, stopping);
        try {
            result = fit::fitMeasurements(settings, data);
        } catch (const SweepCancelled&) {
            if (std::optional<LimitError> why = deadline.reason("fit", limits.sweepTime)) throw *why;
            throw;
        } catch (const fit::FitError& error) {
            if (std::optional<LimitError> why = deadline.reason("fit", limits.sweepTime)) throw *why;
            throw RequestError(error.what());
        }
        // Whatever the fit made of runs that stopped is not its answer.
        if (std::optional<LimitError> why = deadline.reason("fit", limits.sweepTime)) throw *why;
    }

    // The fit's own JSON, status and all: an unsound fit is answered with its status, as
    // flowchamber-fit writes it, and the page says why.
    Json out = Json::parse(fit::resultJson(result, data, settings));
    Json notes = Json::object(), wald = Json::object();
    for (const fit::ParameterResult& p : result.parameters) {
        const std::string key = fit::parameterName(p, data);
        notes[key] = p.note;
        wald[key] = Json::array({optionalOrNull(p.waldLower), optionalOrNull(p.waldUpper)});
    }
    Json correlated = Json::array();
    for (const fit::CorrelatedPair& pair : result.correlated)
        correlated.push_back(Json::array({fit::parameterName(result.parameters[pair.first], data),
                                          fit::parameterName(result.parameters[pair.second], data), pair.correlation}));
    out["notes"] = std::move(notes);
    out["wald95"] = std::move(wald);
    out["correlated"] = std::move(correlated);
    out["weighted_rss"] = numberOrNull(result.weightedRss);
    out["starts_at_best"] = result.startsAtBest;
    out["failed_starts"] = result.failedStarts;
    out["rank_deficient"] = result.covarianceRankDeficient;
    out["measurements"] = data.rows.size();
    out["forward_runs"] = result.forwardRuns;
    out["table"] = fit::resultTable(result, data);
    return out;
}

// Reads the config only for its errors and drops the result. The reader is told of the extra table
// "fit", so a start file may also carry the settings of a fit. The message keeps its line number,
// which here points into the user's own file.
void checkStartConfig(const std::string& tomlText, const std::string& fileName) {
    ConfigRules rules;
    rules.extraTables = {"fit"};
    try {
        (void)readRunConfig(tomlText, fileName, rules);
    } catch (const ConfigError& error) {
        throw RequestError(error.what());
    }
}

namespace {

// A value in the config's unit that the reader's conversion (times `factor`) turns into `si`
// exactly; the shortest such decimal near si / factor.
double configValueOf(double si, double factor) {
    // The division rounds, so multiplying the guess by the factor may miss `si` by a last digit.
    // The neighbouring doubles are therefore tried as well.
    const double guess = si / factor;
    double best = guess;
    std::size_t bestLength = std::numeric_limits<std::size_t>::max();
    double candidate = guess;
    // Four steps down, then nine candidates upwards: the guess and four neighbours on each side.
    for (int k = 0; k < 4; ++k) candidate = std::nextafter(candidate, -std::numeric_limits<double>::infinity());
    for (int k = 0; k < 9; ++k, candidate = std::nextafter(candidate, std::numeric_limits<double>::infinity())) {
        // Only candidates that convert back to exactly `si` compete, so a config filled with the
        // value gives the same run.
        if (candidate * factor != si) continue;
        char text[32];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double. Its length is the measure: "5" beats "4.999999999999999", 1 character against
        // 17. The longest such text has 24 characters and fits the buffer.
        const std::size_t length = static_cast<std::size_t>(std::to_chars(text, text + sizeof text, candidate).ptr - text);
        // The strict comparison keeps the lower candidate when two are equally short. If none
        // converts back exactly, the plain quotient is returned.
        if (length < bestLength) {
            best = candidate;
            bestLength = length;
        }
    }
    return best;
}

} // namespace

// Turns the chamber from the SI values of the reader back into the units a config is written in,
// under the config's own key names. A half height of 0.000127 m, for example, becomes 0.005 inch.
Json chamberOfStartConfig(const std::string& tomlText, const std::string& fileName) {
    ConfigRules rules;
    rules.extraTables = {"fit"};
    RunConfig config;
    try {
        config = readRunConfig(tomlText, fileName, rules);
    } catch (const ConfigError& error) {
        throw RequestError(error.what());
    }
    const Chamber& c = config.base.chamber;
    // The factors of the model's converter of DATA.TXT units (input_units.cpp).
    const double centimetre = static_cast<double>(0.01f);
    // Viscosity and the occupied fraction are passed through as they are, since the model holds
    // them in the config's units.
    return Json{{"half_height_inch", configValueOf(c.halfHeight, 0.0254)},
                {"width_cm", configValueOf(c.width, centimetre)},
                {"length_cm", configValueOf(c.length, centimetre)},
                {"viscosity_cp", c.viscosity},
                {"cell_density_g_per_ml", configValueOf(c.cellDensity, 1000.0)},
                {"medium_density_g_per_ml", configValueOf(c.mediumDensity, 1000.0)},
                {"cell_radius_um", configValueOf(c.cellRadius, 1e-6)},
                {"microvilli_length_um", configValueOf(c.microvilliLength, 1e-6)},
                {"max_occupied_fraction", c.maxOccupiedFraction}};
}

void startAtTheShearStressOfTheFlowRate(Json& config, const std::string& tomlText, const std::string& fileName) {
    if (!config.contains("flow") || !config["flow"].contains(std::string(flowRateKey))) return;
    ConfigRules rules;
    rules.extraTables = {"fit"};
    RunConfig read;
    try {
        read = readRunConfig(tomlText, fileName, rules);
    } catch (const ConfigError& error) {
        throw RequestError(error.what());
    }
    config["flow"].erase(std::string(flowRateKey));
    config["flow"]["shear_stress_dyn_per_cm2"] = read.baseValue(RunParameter::shearStress);
}

void checkStartMeasurements(const std::string& csvText, const std::string& fileName) {
    std::istringstream in(csvText);
    try {
        // The start's config may come later from the page: a flow-rate column is only checked here,
        // against a chamber of unit size, and turned into shear stresses by the fit with the page's.
        fit::MeasurementRules rules;
        rules.chamber = Chamber{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
        (void)fit::readMeasurements(in, fileName, rules);
    } catch (const fit::MeasurementError& error) {
        throw RequestError(error.what());
    }
}

std::string libraryVersions() {
    return std::string(projectVersion) + " (SUNDIALS " + sundialsVersion + ")";
}

} // namespace flowchamber::explore
