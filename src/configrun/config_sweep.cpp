#include <flowchamber/configrun/config_sweep.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/fast_arithmetic_path.hpp>
#include <flowchamber/kinetics/parallel.hpp>
#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/model/number_text.hpp>

namespace flowchamber {

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Where the rows of every sweep point are read: the times (the dialogue's recorded time steps, or
// the config's times of flow) and the grid points.
struct Layout {
    std::vector<double> times;                // s, one per row block
    std::vector<std::int32_t> recordedSteps;  // for the dialogue's times: the time step of each time
    bool explicitTimes = false;
    std::vector<int> positions;

    std::size_t valueCount() const { return times.size() * positions.size(); }
};

Layout layoutOf(const RunConfig& config) {
    Layout layout;
    layout.positions = config.positions;
    if (config.times) {
        layout.explicitTimes = true;
        layout.times = *config.times;
    } else {
        // The recorded steps depend on the chamber and the total time only, which no sweep varies.
        layout.recordedSteps = dialogueRecordedSteps(config.base);
        for (std::int32_t step : layout.recordedSteps) layout.times.push_back(timeAtStepEnd(config.base, step));
    }
    return layout;
}

std::string describePoint(const std::array<double, runParameterCount>& parameters) {
    std::string text;
    for (int k = 0; k < runParameterCount; ++k) {
        const auto p = static_cast<RunParameter>(k);
        if (std::isnan(parameters[static_cast<std::size_t>(k)])) continue;
        if (!text.empty()) text += ", ";
        text += std::string(keyOf(p)) + " = " + roundTripNumber(parameters[static_cast<std::size_t>(k)]);
    }
    return text;
}

// One sweep point from start to rows.
struct PointRows {
    std::vector<SweepRow> rows;
    std::string prepared; // what the sink made of the rows on the computing thread
    std::optional<PointFailure> failure; // only when the point failed
    bool notConverged = false;
};

// The sweep points of one thread: each a single-point run of the library on this thread's engine.
class PointComputer {
public:
    PointComputer(const RunConfig& config, const Layout& layout, const ConfigSweepOptions& options)
        : config_(config), layout_(layout), options_(options), engine_(makeEngine(options.engine, StepLengths::few, options.arithmetic)) {}

    // Sweep points `first`, first + step ... (count of them), in that order. Those that differ in
    // their rate constants only run together (side by side on the exact engine, in its exact arithmetic on every grid).
    std::vector<PointRows> compute(std::size_t first, std::size_t step, std::size_t count) {
        std::vector<std::array<double, runParameterCount>> parameters;
        std::vector<PointRequest> requests;
        for (std::size_t j = 0; j < count; ++j) {
            parameters.push_back(sweepPointParameters(config_, first + j * step));
            PointRequest request;
            request.conditions = config_.base;
            for (const SweptParameter& swept : config_.sweep)
                setRunParameter(request.conditions, swept.parameter,
                                parameters.back()[static_cast<std::size_t>(swept.parameter)]);
            if (layout_.explicitTimes) request.times = layout_.times;
            else request.steps = layout_.recordedSteps;
            request.positions = layout_.positions;
            request.refinement = refinementOf(config_);
            requests.push_back(std::move(request));
        }
        std::vector<PointRows> made;
        made.reserve(count);
        for (std::size_t j = 0; j < count;) {
            std::size_t end = j + 1;
            while (end < count && differInRateConstantsOnly(requests[j], requests[end])) ++end;
            const std::vector<PointResult> refined =
                runPoints(std::span<const PointRequest>(requests).subspan(j, end - j), *engine_, options_.cancel);
            for (std::size_t r = 0; r < refined.size(); ++r, ++j)
                made.push_back(rowsOfPoint(first + j * step, parameters[j], requests[j].conditions, refined[r]));
        }
        return made;
    }

private:
    const RunConfig& config_;
    const Layout& layout_;
    const ConfigSweepOptions& options_;
    std::unique_ptr<DaeIntegrator> engine_;

    PointRows rowsOfPoint(std::size_t point, const std::array<double, runParameterCount>& parameters,
                          const Conditions& c, const PointResult& result) const {
        PointRows out;
        out.notConverged = result.ok() && !result.choice.settled;
        if (result.failure) {
            out.failure = *result.failure;
            out.failure->message = "sweep point " + std::to_string(point) + " (" + describePoint(parameters) +
                                   ") failed with " + std::to_string(result.couplingSteps) +
                                   " exchanges per time step: " + result.failure->message;
        }
        out.rows = rowsOf(point, parameters, c, result, result.choice);
        return out;
    }

    std::vector<SweepRow> rowsOf(std::size_t point, const std::array<double, runParameterCount>& parameters,
                                 const Conditions& c, const PointResult& result, const RefinementChoice& choice) const {
        std::vector<SweepRow> rows;
        rows.reserve(layout_.valueCount());
        const std::size_t positionCount = layout_.positions.size();
        for (std::size_t t = 0; t < layout_.times.size(); ++t)
            for (std::size_t k = 0; k < positionCount; ++k) {
                SweepRow row;
                row.point = point;
                row.parameters = parameters;
                row.time = layout_.times[t];
                row.xStar = positionOfGridPoint(layout_.positions[k]);
                row.couplingSteps = result.couplingSteps;
                row.couplingChange = choice.couplingChange;
                row.gridPoints = result.gridPoints;
                row.gridChange = choice.gridChange;
                row.rolling = result.at(CellState::rolling, t, k);
                row.adherent = result.at(CellState::adherent, t, k);
                // Without transmigration the column stays empty rather than showing zeros.
                row.transmigrated = c.rates.hasTransmigration ? result.at(CellState::transmigrated, t, k) : notANumber;
                row.flags = result.flags[t * positionCount + k];
                rows.push_back(row);
            }
        return rows;
    }
};

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

Refinement refinementOf(const RunConfig& config) {
    Refinement r;
    r.automaticGrid = config.grid.automatic;
    r.gridPoints = config.grid.gridPoints;
    r.gridTolerance = config.grid.tolerance;
    r.maxGridPoints = config.grid.maxGridPoints;
    r.automaticCoupling = config.coupling.automatic;
    r.couplingSteps = config.coupling.steps;
    r.couplingTolerance = config.coupling.tolerance;
    r.maxCouplingSteps = config.coupling.maxSteps;
    return r;
}

std::size_t sweepPointCount(const RunConfig& config) {
    std::size_t count = 1;
    for (const SweptParameter& swept : config.sweep) count *= swept.values.size();
    return count;
}

SweepRowLayout sweepRowLayout(const RunConfig& config) {
    const Layout layout = layoutOf(config);
    SweepRowLayout rows;
    rows.times = layout.times;
    for (int g : layout.positions) rows.positions.push_back(positionOfGridPoint(g));
    return rows;
}

std::array<double, runParameterCount> sweepPointParameters(const RunConfig& config, std::size_t point) {
    std::array<double, runParameterCount> parameters = config.baseValues;
    for (std::size_t k = config.sweep.size(); k-- > 0;) {
        const SweptParameter& swept = config.sweep[k];
        parameters[static_cast<std::size_t>(swept.parameter)] = swept.values[point % swept.values.size()];
        point /= swept.values.size();
    }
    return parameters;
}

ConfigSweepSummary runConfigSweep(const RunConfig& config, const ConfigSweepOptions& options, SweepSink& sink) {
    const std::size_t shares = std::max<std::size_t>(options.shares, 1);
    if (options.share >= shares) throw std::invalid_argument("a share number must be below the number of shares");
    const std::size_t all = sweepPointCount(config);
    const std::size_t total = all > options.share ? (all - options.share + shares - 1) / shares : 0;
    if (options.done > total) throw std::invalid_argument("a resumed share cannot have more points done than it has");
    const std::size_t done = options.done;
    const Layout layout = layoutOf(config);

    // Sweep points that can run side by side go to a thread eight at a time: on the dialogue's grid,
    // and under the automatic grid, whose 11-point levels do; others one by one, so that the threads
    // share out even a short sweep.
    const bool sideBySide = options.engine == Engine::exact &&
                            (config.grid.automatic || config.grid.gridPoints == dialogueGridPoints);
    const std::size_t perItem = sideBySide ? static_cast<std::size_t>(sweepLanes) : 1;
    const unsigned threads = threadCount(options.threads, (total - done + perItem - 1) / perItem);
    // Where each item starts, and after the last the share's end. The last blocks stay blocks of
    // eight, however few points are left for each thread: now that the refined equations' fine
    // grids are stepped in lanes too, a block costs about the same whether its lanes hold one point
    // or eight, and shrinking the last blocks to share the sweep's slow end out among the threads
    // made the default's hour sweep on four threads take a tenth more CPU time and longer.
    std::vector<std::size_t> starts;
    for (std::size_t first = done; first < total; first += std::min(perItem, total - first)) starts.push_back(first);
    starts.push_back(total);
    const std::size_t items = starts.size() - 1;
    ConfigSweepSummary summary;
    if (total == done) return summary;
    // Four items per thread ahead of the sink keep every thread busy; memory stays flat. As many
    // of the last items are made early: on four threads the default's hour sweep (its highest
    // shear stress last, whose blocks take up to nine times the others) spent a tenth of its time
    // with threads that had nothing left to do.
    InOrderRunner runner(items, threads, 4 * static_cast<std::size_t>(threads), 4 * static_cast<std::size_t>(threads));
    // Each thread's engine is made on that thread, in memory of its own.
    std::vector<std::unique_ptr<PointComputer>> computers(threads);
    std::vector<std::vector<PointRows>> slots(runner.slots());
    const bool prepares = sink.preparesRows();
    const std::size_t taken = runner.run(
        [&](unsigned thread, std::size_t item) {
            std::vector<PointRows>& made = slots[runner.slotOf(item)];
            const std::size_t first = starts[item];
            if (!computers[thread]) computers[thread] = std::make_unique<PointComputer>(config, layout, options);
            made = computers[thread]->compute(options.share + first * shares, shares, starts[item + 1] - first);
            if (prepares)
                for (PointRows& point : made) point.prepared = sink.prepareRows(point.rows);
        },
        [&](std::size_t item) {
            std::size_t k = starts[item];
            for (PointRows& made : slots[runner.slotOf(item)]) {
                ++summary.points;
                if (made.failure) {
                    ++summary.failed;
                    sink.failure(options.share + k * shares, *made.failure);
                }
                if (made.notConverged) ++summary.notConverged;
                if (prepares) sink.preparedRows(made.rows, made.prepared);
                else sink.rows(made.rows);
                sink.progress(++k, total);
            }
        },
        options.cancel);
    if (taken < items) throw SweepCancelled();
    return summary;
}

std::string configFingerprint(const RunConfig& config, Engine engine, Arithmetic arithmetic) {
    std::string text;
    auto add = [&](double v) { text += roundTripNumber(v) + ","; };
    const Chamber& c = config.base.chamber;
    for (double v : {c.halfHeight, c.width, c.length, c.viscosity, c.cellDensity, c.mediumDensity, c.cellRadius,
                     c.microvilliLength, c.maxOccupiedFraction})
        add(v);
    text += "|";
    for (double v : config.baseValues) add(v);
    text += "|";
    add(config.totalTime);
    text += config.times ? "times:" : "dialogue-times";
    if (config.times)
        for (double t : *config.times) add(t);
    text += "|";
    for (int g : config.positions) text += std::to_string(g) + ",";
    text += "|" + std::string(config.coupling.automatic ? "auto," : "fixed,") + std::to_string(config.coupling.steps) + ",";
    add(config.coupling.tolerance);
    text += std::to_string(config.coupling.maxSteps) + "|";
    // Sweeps of the 11-point grid keep the fingerprint they had before grids could be chosen. The
    // automatic grid's word names the equations it refines, so that shares refined in earlier ones
    // (the landing per segment; then the second-order landing with the rolling cells on the grid's
    // slopes; then the rolling cells' layer with the exchanges at each step's start) do not merge
    // with shares refined in these.
    if (config.grid.automatic || config.grid.gridPoints != dialogueGridPoints) {
        text += std::string(config.grid.automatic ? "grid-auto-exchanges-at-middle," : "grid-fixed,") +
                std::to_string(config.grid.gridPoints) + ",";
        add(config.grid.tolerance);
        text += std::to_string(config.grid.maxGridPoints) + "|";
    }
    for (const SweptParameter& swept : config.sweep) {
        text += std::string(keyOf(swept.parameter)) + ":";
        for (double v : swept.values) add(v);
        text += ";";
    }
    text += "|" + std::string(engineToString(engine));
    // Shares of the exact arithmetic keep the fingerprint they had before the fast one existed.
    if (arithmetic == Arithmetic::fast) text += "|" + std::string(arithmeticToString(arithmetic));
    char hex[17];
    const std::uint64_t hash = fnv1a(text);
    for (int k = 0; k < 16; ++k) hex[k] = "0123456789abcdef"[(hash >> (60 - 4 * k)) & 0xf];
    hex[16] = '\0';
    // The fast arithmetic's last digits depend on the processor's vector path, which follows the
    // digits where a merge and a resume can name it.
    return arithmetic == Arithmetic::fast ? std::string(hex) + "-" + fastArithmeticPath() : std::string(hex);
}

} // namespace flowchamber
