#include "config_sweep_binding.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/model/names.hpp>
#include <flowchamber/model/sweep_columns.hpp>
#include <flowchamber/runconfig/run_config.hpp>
#include <flowchamber/configrun/config_sweep.hpp>

#include "interruptible.hpp"

namespace py = pybind11;

namespace flowchamber::python {

namespace {

// A column of numbers filled in place, its size known from the first sweep point, and handed to
// numpy as it stands: no copy, and no object per row. (Asked for in huge pages, a column took
// longer: the kernel compacts memory to find them.)
template <class T> class Column {
public:
    Column() = default;
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    ~Column() { std::free(values_); }

    void reserve(std::size_t n) { grow(n); }
    // Room for `more` values after those kept: written there, then kept by keep().
    T* room(std::size_t more) {
        if (capacity_ - size_ < more) grow(std::max(2 * capacity_, size_ + more));
        return values_ + size_;
    }
    void keep(std::size_t written) { size_ += written; }
    // The room reserved, as bytes: where its memory is mapped in ahead of the rows written.
    std::span<std::byte> reserved() const { return {reinterpret_cast<std::byte*>(values_), capacity_ * sizeof(T)}; }
    py::array_t<T> toNumpy() {
        T* owned = values_;
        const std::size_t size = size_;
        values_ = nullptr;
        size_ = capacity_ = 0;
        py::capsule free(owned, [](void* v) { std::free(v); });
        return py::array_t<T>(static_cast<py::ssize_t>(size), owned, free);
    }

private:
    void grow(std::size_t capacity) {
        if (capacity <= capacity_) return;
        void* grown = std::malloc(capacity * sizeof(T));
        if (grown == nullptr) throw std::bad_alloc();
        if (size_ > 0) std::memcpy(grown, values_, size_ * sizeof(T));
        std::free(values_);
        values_ = static_cast<T*>(grown);
        capacity_ = capacity;
    }

    T* values_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

std::string shortestText(double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The wanted times (or positions) among those of the first sweep point's rows: each wanted value
// stands for the row value it equals up to the rounding of its decimal digits.
std::optional<std::vector<double>> resolvedWanted(const std::optional<std::vector<double>>& wanted,
                                                  const std::vector<double>& available, const char* what,
                                                  const char* unit, std::string& error) {
    if (!wanted) return std::nullopt;
    std::vector<double> resolved;
    for (const double w : *wanted) {
        const auto found = std::find_if(available.begin(), available.end(), [w](double a) {
            return std::abs(w - a) <= 1e-9 * std::max(1.0, std::abs(a));
        });
        if (found == available.end()) {
            std::string among;
            for (const double a : available) among += (among.empty() ? "" : ", ") + shortestText(a);
            error = std::string(what) + ": " + shortestText(w) + unit + " is not among the config's " + what + " (" +
                    among + "); give some of those, or change the config's " +
                    (std::string(what) == "times" ? "[run] times_s" : "[run] positions");
            return std::nullopt;
        }
        resolved.push_back(*found);
    }
    return resolved;
}

// The sweep's rows gathered column by column, only those at the wanted times and positions.
class ColumnSink final : public SweepSink {
public:
    ColumnSink(bool keepFailedPoints, std::atomic<bool>& stop, std::size_t points,
               std::optional<std::vector<double>> times, std::optional<std::vector<double>> positions)
        : keepFailedPoints_(keepFailedPoints), stop_(stop), points_(points), wantedTimes_(std::move(times)),
          wantedPositions_(std::move(positions)) {}
    ColumnSink(const ColumnSink&) = delete;
    ColumnSink& operator=(const ColumnSink&) = delete;
    ~ColumnSink() { finishMapping(); }

    void rows(std::span<const SweepRow> rows) override {
        if (!laidOut_) layOut(rows);
        if (!error.empty()) return;
        // The point's wanted rows, then one column after another over them: the point's rows stay
        // in cache while each column is written as one run, where writing all the columns at once
        // row by row kept seventeen streams of fresh memory open.
        kept_.clear();
        for (const SweepRow& row : rows)
            if (wanted(wantedTimes_, row.time) && wanted(wantedPositions_, row.xStar)) kept_.push_back(&row);
        const std::size_t n = kept_.size();
        const auto fill = [&]<class T>(Column<T>& column, auto value) {
            T* const to = column.room(n);
            for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<T>(value(*kept_[i]));
        };
        for (std::size_t k = 0; k < parameters.size(); ++k)
            fill(parameters[k], [k](const SweepRow& row) { return row.parameters[k]; });
        fill(time, [](const SweepRow& row) { return row.time; });
        fill(xStar, [](const SweepRow& row) { return row.xStar; });
        fill(rolling, [](const SweepRow& row) { return row.rolling; });
        fill(adherent, [](const SweepRow& row) { return row.adherent; });
        fill(transmigrated, [](const SweepRow& row) { return row.transmigrated; });
        fill(couplingSteps, [](const SweepRow& row) { return row.couplingSteps; });
        fill(couplingChange, [](const SweepRow& row) { return row.couplingChange; });
        fill(gridPoints, [](const SweepRow& row) { return row.gridPoints; });
        fill(gridChange, [](const SweepRow& row) { return row.gridChange; });
        fill(flagCodes, [this](const SweepRow& row) { return codeOf(row.flags); });
        fill(point, [](const SweepRow& row) { return row.point; });
        for (Column<double>& c : parameters) c.keep(n);
        for (Column<double>* c : {&time, &xStar, &rolling, &adherent, &transmigrated, &couplingChange, &gridChange})
            c->keep(n);
        for (Column<std::int64_t>* c : {&couplingSteps, &gridPoints, &point}) c->keep(n);
        flagCodes.keep(n);
    }
    void failure(std::size_t failedPoint, const PointFailure& failure) override {
        if (!firstFailure) firstFailure = std::make_pair(failedPoint, failure);
        if (!keepFailedPoints_) stop_.store(true);
    }

    // The gathered column as the Python module hands it over.
    py::object columnOf(const SweepColumn& column) {
        Column<double>* const densities[] = {&rolling, &adherent, &transmigrated};
        switch (column.field) {
        case SweepField::parameter: return parameters[column.index].toNumpy();
        case SweepField::time: return time.toNumpy();
        case SweepField::xStar: return xStar.toNumpy();
        case SweepField::density: return densities[column.index]->toNumpy();
        case SweepField::couplingSteps: return couplingSteps.toNumpy();
        case SweepField::couplingChange: return couplingChange.toNumpy();
        case SweepField::gridPoints: return gridPoints.toNumpy();
        case SweepField::gridChange: return gridChange.toNumpy();
        // The codes and the texts they stand for: a categorical column, one byte a row.
        case SweepField::flags: return py::make_tuple(flagCodes.toNumpy(), py::cast(flagTexts));
        case SweepField::point: break;
        }
        return point.toNumpy();
    }

    // Waits for the columns' memory to be mapped in: before they are handed over.
    void finishMapping() {
        if (!mapper_.joinable()) return;
        stopMapping_.store(true);
        mapper_.join();
    }

    std::optional<std::pair<std::size_t, PointFailure>> firstFailure;
    std::string error; // a wanted time or position that the config does not have
    std::array<Column<double>, runParameterCount> parameters;
    Column<double> time, xStar, rolling, adherent, transmigrated, couplingChange, gridChange;
    Column<std::int64_t> couplingSteps, gridPoints, point;
    Column<std::int8_t> flagCodes;
    std::vector<std::string> flagTexts; // the flags column's categories, by code

private:
    static bool wanted(const std::optional<std::vector<double>>& values, double v) {
        return !values || std::find(values->begin(), values->end(), v) != values->end();
    }

    // From the first sweep point's rows: which times and positions there are, and so how many rows
    // the whole sweep keeps.
    void layOut(std::span<const SweepRow> rows) {
        laidOut_ = true;
        std::vector<double> times, positions;
        for (const SweepRow& row : rows) {
            if (std::find(times.begin(), times.end(), row.time) == times.end()) times.push_back(row.time);
            if (std::find(positions.begin(), positions.end(), row.xStar) == positions.end()) positions.push_back(row.xStar);
        }
        wantedTimes_ = resolvedWanted(wantedTimes_, times, "times", " s", error);
        if (error.empty()) wantedPositions_ = resolvedWanted(wantedPositions_, positions, "positions", "", error);
        if (!error.empty()) {
            stop_.store(true);
            return;
        }
        std::size_t kept = 0;
        for (const SweepRow& row : rows) kept += wanted(wantedTimes_, row.time) && wanted(wantedPositions_, row.xStar);
        const std::size_t total = kept * points_;
        for (Column<double>& c : parameters) c.reserve(total);
        for (Column<double>* c : {&time, &xStar, &rolling, &adherent, &transmigrated, &couplingChange, &gridChange})
            c->reserve(total);
        for (Column<std::int64_t>* c : {&couplingSteps, &gridPoints, &point}) c->reserve(total);
        flagCodes.reserve(total);
        // The sink fills the columns on one thread, in the order of the sweep points: mapping in
        // their fresh memory page by page on that thread took as long as filling them, and more
        // than computing the points on four threads. So it is mapped in beside it, a block of rows
        // at a time in every column, ahead of the rows written.
        std::vector<std::span<std::byte>> memory;
        for (const Column<double>& c : parameters) memory.push_back(c.reserved());
        for (const Column<double>* c : {&time, &xStar, &rolling, &adherent, &transmigrated, &couplingChange, &gridChange})
            memory.push_back(c->reserved());
        for (const Column<std::int64_t>* c : {&couplingSteps, &gridPoints, &point}) memory.push_back(c->reserved());
        memory.push_back(flagCodes.reserved());
        mapper_ = std::thread([this, memory = std::move(memory)] {
            const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
            constexpr std::size_t blocks = 64;
            for (std::size_t k = 0; k < blocks && !stopMapping_.load(); ++k)
                for (const std::span<std::byte> column : memory) {
                    // The whole pages of this block of the column; the kernel leaves their contents
                    // alone, and where it cannot map them in they are mapped in when first written.
                    const auto at = [&](std::size_t j) { return reinterpret_cast<std::uintptr_t>(column.data()) + column.size() * j / blocks; };
                    const std::uintptr_t begin = (at(k) + page - 1) / page * page, end = at(k + 1) / page * page;
                    if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
                }
        });
    }

    std::int8_t codeOf(unsigned flags) {
        if (flags == lastFlags_) return lastCode_;
        const auto found = std::find(seenFlags_.begin(), seenFlags_.end(), flags);
        lastFlags_ = flags;
        if (found != seenFlags_.end()) return lastCode_ = static_cast<std::int8_t>(found - seenFlags_.begin());
        seenFlags_.push_back(flags);
        flagTexts.push_back(flagText(flags));
        return lastCode_ = static_cast<std::int8_t>(seenFlags_.size() - 1);
    }

    bool keepFailedPoints_;
    std::atomic<bool>& stop_;
    std::size_t points_;
    std::optional<std::vector<double>> wantedTimes_, wantedPositions_;
    bool laidOut_ = false;
    std::vector<unsigned> seenFlags_; // at most the 16 combinations of the four flags
    unsigned lastFlags_ = ~0u;
    std::int8_t lastCode_ = 0;
    std::vector<const SweepRow*> kept_; // the rows of the point at hand that are wanted
    std::atomic<bool> stopMapping_{false}; // the sweep is over: no more mapping in
    std::thread mapper_;
};

// The engine the sweep tool would take: the one asked for, else the config's, else exact steps.
Engine engineFor(const RunConfig& config, const std::optional<std::string>& engine) {
    if (engine) {
        if (const std::optional<Engine> named = stringToEngine(*engine)) return *named;
        throw py::value_error("engine: expected \"exact\" or \"ida\", got \"" + *engine + "\"");
    }
    if (config.engine) return *config.engine;
    return Engine::exact;
}

[[noreturn]] void raiseFailedPoint(const RunConfig& config, std::size_t point, const PointFailure& failure) {
    const std::array<double, runParameterCount> values = sweepPointParameters(config, point);
    py::dict named;
    for (int k = 0; k < runParameterCount; ++k) {
        const double value = values[static_cast<std::size_t>(k)];
        if (!std::isnan(value)) named[py::str(std::string(keyOf(static_cast<RunParameter>(k))))] = value;
    }
    py::object errorType = py::module_::import("flowchamber._errors").attr("IntegrationError");
    using namespace py::literals;
    py::object error = errorType(failure.message, "point"_a = point, "values"_a = named, "time"_a = failure.timeSeconds,
                                 "step"_a = failure.step, "step_count"_a = failure.stepCount,
                                 "system"_a = failure.system, "integrator_message"_a = failure.integratorMessage);
    PyErr_SetObject(errorType.ptr(), error.ptr());
    throw py::error_already_set();
}

} // namespace

py::dict sweepConfig(const std::string& tomlText, const std::string& fileName, unsigned threads,
                     const std::optional<std::string>& engine, bool keepFailedPoints, bool fastMath, std::size_t task,
                     std::size_t tasks, const std::optional<std::vector<double>>& times,
                     const std::optional<std::vector<double>>& positions) {
    RunConfig config;
    try {
        config = readRunConfig(tomlText, fileName);
    } catch (const ConfigError& error) {
        throw py::value_error(error.what());
    }
    ConfigSweepOptions options;
    options.engine = engineFor(config, engine);
    // As the sweep tool: the fast arithmetic of --fast-math or of the config, for the exact engine only.
    if (fastMath || config.arithmetic == Arithmetic::fast) {
        if (options.engine == Engine::ida)
            throw py::value_error(std::string(fastMath ? "fast_math" : "[run] arithmetic = \"fast\"") +
                                  ": applies to the exact engine only; drop it or use engine=\"exact\"");
        options.arithmetic = Arithmetic::fast;
    }
    options.threads = threads;
    options.share = task; // the sweep points p with p % tasks == task, as --task K --tasks M
    options.shares = tasks;
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;

    const std::size_t points = sweepPointCount(config);
    const std::size_t sharePoints = points > task ? (points - task + tasks - 1) / tasks : 0;
    ColumnSink sink(keepFailedPoints, cancel, sharePoints, times, positions);
    try {
        runInterruptibly(cancel, [&] { runConfigSweep(config, options, sink); });
    } catch (const SweepCancelled&) {
        // Only a failing point or a time or position the config lacks stops the sweep from here;
        // Ctrl+C raised KeyboardInterrupt already.
        if (!sink.firstFailure && sink.error.empty()) throw;
    }
    sink.finishMapping();
    if (!sink.error.empty()) throw py::value_error(sink.error);
    if (sink.firstFailure && !keepFailedPoints) raiseFailedPoint(config, sink.firstFailure->first, sink.firstFailure->second);

    py::dict columns;
    for (const SweepColumn& column : sweepColumns) columns[py::str(std::string(column.name))] = sink.columnOf(column);
    return columns;
}

} // namespace flowchamber::python
