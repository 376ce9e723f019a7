#include <flowchamber/sweep/config_sweep.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <flowchamber/kinetics/exact_step_engine.hpp>
#include <flowchamber/kinetics/ida_integrator.hpp>
#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/model/densities.hpp>
#include <flowchamber/model/time_stepping.hpp>

namespace flowchamber {

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Where the rows of every sweep point are read: the times (the dialogue's recorded time steps, or
// the config's times of flow) and the grid points.
struct Layout {
    std::vector<double> times;                // s, one per row block
    std::vector<std::int32_t> recordedSteps;  // for the dialogue's times: the time step of each time
    bool explicitTimes = false;
    std::vector<int> gridPoints;

    std::size_t valueCount() const { return times.size() * gridPoints.size(); }
};

Layout layoutOf(const RunConfig& config) {
    Layout layout;
    layout.gridPoints = config.gridPoints;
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

// The densities of one sweep point at every time and grid point of the layout, time by time.
struct PointValues {
    std::vector<double> rolling, adherent, transmigrated;
};

class PointRecorder final : public SweepObserver {
public:
    PointRecorder(const Layout& layout, const Conditions& conditions, PointValues& values)
        : layout_(layout), conditions_(conditions), values_(values) {
        for (std::vector<double>* v : {&values.rolling, &values.adherent, &values.transmigrated})
            v->assign(layout.valueCount(), notANumber);
    }

    bool observesStep(std::int32_t step) const override { return timeOfStep(step).has_value(); }
    void afterTimeStep(std::int32_t step, const SweepPointView& point) override {
        if (const std::optional<std::size_t> t = timeOfStep(step)) record(*t, point);
    }
    std::span<const double> observedTimes() const override {
        return layout_.explicitTimes ? std::span<const double>(layout_.times) : std::span<const double>();
    }
    void atTime(std::size_t time, const SweepPointView& point) override { record(time, point); }

private:
    const Layout& layout_;
    const Conditions& conditions_;
    PointValues& values_;

    std::optional<std::size_t> timeOfStep(std::int32_t step) const {
        if (layout_.explicitTimes) return std::nullopt;
        const auto found = std::find(layout_.recordedSteps.begin(), layout_.recordedSteps.end(), step);
        if (found == layout_.recordedSteps.end()) return std::nullopt;
        return static_cast<std::size_t>(found - layout_.recordedSteps.begin());
    }

    void record(std::size_t time, const SweepPointView& point) {
        const std::size_t positions = layout_.gridPoints.size();
        for (std::size_t k = 0; k < positions; ++k) {
            const int g = layout_.gridPoints[k];
            const std::size_t at = time * positions + k;
            values_.rolling[at] = rollingCellsPerCm2(conditions_, point.rolling(g));
            values_.adherent[at] = adherentCellsPerCm2(conditions_, point.adherent(g));
            values_.transmigrated[at] = conditions_.rates.hasTransmigration
                                            ? transmigratedCellsPerCm2(conditions_, point.transmigrated(g))
                                            : notANumber;
        }
    }
};

// The largest change between two solutions of a point, each kind of density relative to its own
// largest value, so that densities near zero do not decide.
double relativeChange(const PointValues& coarse, const PointValues& fine) {
    double change = 0.0;
    const std::pair<const std::vector<double>*, const std::vector<double>*> kinds[] = {
        {&coarse.rolling, &fine.rolling}, {&coarse.adherent, &fine.adherent}, {&coarse.transmigrated, &fine.transmigrated}};
    for (const auto& [a, b] : kinds) {
        double scale = 0.0, difference = 0.0;
        for (std::size_t k = 0; k < b->size(); ++k) {
            if (std::isnan((*a)[k]) && std::isnan((*b)[k])) continue; // no transmigration
            scale = std::max(scale, std::abs((*b)[k]));
            difference = std::max(difference, std::abs((*a)[k] - (*b)[k]));
            if (!std::isfinite((*a)[k]) || !std::isfinite((*b)[k])) difference = std::numeric_limits<double>::infinity();
        }
        if (difference == 0.0) continue;
        change = std::max(change, scale > 0.0 ? difference / scale : std::numeric_limits<double>::infinity());
    }
    return change;
}

std::string shortest(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string describePoint(const std::array<double, runParameterCount>& parameters) {
    std::string text;
    for (int k = 0; k < runParameterCount; ++k) {
        const auto p = static_cast<RunParameter>(k);
        if (std::isnan(parameters[static_cast<std::size_t>(k)])) continue;
        if (!text.empty()) text += ", ";
        text += std::string(keyOf(p)) + " = " + shortest(parameters[static_cast<std::size_t>(k)]);
    }
    return text;
}

// One sweep point from start to rows.
struct PointResult {
    std::vector<SweepRow> rows;
    std::optional<PointFailure> failure; // only when the point failed
    bool notConverged = false;
};

class PointComputer {
public:
    PointComputer(const RunConfig& config, const Layout& layout, const ConfigSweepOptions& options)
        : config_(config), layout_(layout), options_(options) {
        if (options.engine == Engine::exact) {
            integrator_ = std::make_unique<ExactStepEngine>();
        } else {
            integrator_ = std::make_unique<IdaIntegrator>();
        }
    }

    PointResult compute(std::size_t point) {
        const std::array<double, runParameterCount> parameters = sweepPointParameters(config_, point);
        Conditions c = config_.base;
        for (const SweptParameter& swept : config_.sweep)
            setRunParameter(c, swept.parameter, parameters[static_cast<std::size_t>(swept.parameter)]);

        const CouplingSettings& coupling = config_.coupling;
        PointResult result;
        PointValues values;
        std::int32_t steps = coupling.automatic ? 1 : coupling.steps;
        double change = notANumber;
        PointFailure failure;
        bool ok = integrate(c, steps, values, failure);
        if (coupling.automatic) {
            // Doubling the exchanges until the values settle; a level that fails (an exchange too coarse
            // for the rate constants) only means there is nothing to compare with yet.
            bool settled = false;
            while (!settled && steps < coupling.maxSteps) {
                const std::int32_t finer = std::min(2 * steps, coupling.maxSteps);
                PointValues refined;
                const bool refinedOk = integrate(c, finer, refined, failure);
                change = ok && refinedOk ? relativeChange(values, refined) : notANumber;
                settled = ok && refinedOk && change < coupling.tolerance;
                steps = finer;
                values = std::move(refined);
                ok = refinedOk;
            }
            result.notConverged = ok && !settled;
        }
        if (!ok) {
            failure.message = "sweep point " + std::to_string(point) + " (" + describePoint(parameters) +
                              ") failed with " + std::to_string(steps) + " exchanges per time step: " + failure.message;
            result.failure = failure;
        }
        result.rows = rowsOf(point, parameters, c, values, ok, steps, change, result.notConverged);
        return result;
    }

private:
    const RunConfig& config_;
    const Layout& layout_;
    const ConfigSweepOptions& options_;
    std::unique_ptr<DaeIntegrator> integrator_;

    bool integrate(const Conditions& c, std::int32_t couplingSteps, PointValues& values, PointFailure& failure) {
        SweepPlan plan;
        for (RateSweep& sweep : plan.rates) sweep = RateSweep{0.0, 1};
        plan.outputStep = dialogueOutputStep;
        plan.timeStepCount = timeStepCountOf(c, plan.outputStep);
        plan.couplingSteps = couplingSteps;
        RatePoint rates;
        for (RateConstant r : allRateConstants) {
            rates.index[static_cast<std::size_t>(r)] = 1;
            rates.value[static_cast<std::size_t>(r)] = rateValue(c.rates, r);
        }
        PointRecorder recorder(layout_, c, values);
        DaeIntegrator* const integrators[] = {integrator_.get()};
        try {
            runSweep(c, plan, std::span<const RatePoint>(&rates, 1), recorder, integrators, options_.cancel);
        } catch (const IntegrationFailure& error) {
            failure = PointFailure{std::string(error.what()),
                                   error.step,
                                   error.stepCount,
                                   outputStepSeconds(c, plan.outputStep) * static_cast<double>(error.step),
                                   std::string(daeSystemName(error.system)),
                                   couplingSteps,
                                   error.integratorMessage};
            return false;
        }
        return true;
    }

    std::vector<SweepRow> rowsOf(std::size_t point, const std::array<double, runParameterCount>& parameters,
                                 const Conditions& c, const PointValues& values, bool ok, std::int32_t steps,
                                 double change, bool notConverged) const {
        // A density is negative when below zero by more than a millionth of the point's largest of its kind.
        auto largest = [](const std::vector<double>& v) {
            double m = 0.0;
            for (double x : v)
                if (std::isfinite(x)) m = std::max(m, std::abs(x));
            return m;
        };
        const double floors[3] = {-1e-6 * largest(values.rolling), -1e-6 * largest(values.adherent),
                                  -1e-6 * largest(values.transmigrated)};
        std::vector<SweepRow> rows;
        rows.reserve(layout_.valueCount());
        const std::size_t positions = layout_.gridPoints.size();
        for (std::size_t t = 0; t < layout_.times.size(); ++t)
            for (std::size_t k = 0; k < positions; ++k) {
                const std::size_t at = t * positions + k;
                SweepRow row;
                row.point = point;
                row.parameters = parameters;
                row.time = layout_.times[t];
                row.xStar = positionOfGridPoint(layout_.gridPoints[k]);
                row.couplingSteps = steps;
                row.couplingChange = change;
                if (!ok) {
                    row.rolling = row.adherent = row.transmigrated = notANumber;
                    row.flags = rowFailed;
                    rows.push_back(row);
                    continue;
                }
                row.rolling = values.rolling[at];
                row.adherent = values.adherent[at];
                row.transmigrated = values.transmigrated[at];
                const double v[3] = {row.rolling, row.adherent, row.transmigrated};
                for (int kind = 0; kind < 3; ++kind) {
                    if (kind == 2 && !c.rates.hasTransmigration) continue;
                    if (!std::isfinite(v[kind])) row.flags |= rowNotFinite;
                    else if (v[kind] < floors[kind]) row.flags |= rowNegative;
                }
                if (notConverged) row.flags |= rowNotConverged;
                rows.push_back(row);
            }
        return rows;
    }
};

// Sweep points computed on several threads and handed on in order: a worker takes the next point
// only while it is fewer than `window` points ahead of the sink, so memory stays flat.
class InOrderPoints {
public:
    InOrderPoints(std::size_t total, std::size_t window) : total_(total), slots_(window) {}

    // The next point to compute (its place in the share), or none when done or stopping.
    std::optional<std::size_t> draw(const std::atomic<bool>* cancel) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || drawn_ >= total_ || drawn_ < handed_ + slots_.size(); });
        if (cancel != nullptr && cancel->load() && !stop_) {
            stop_ = true;
            changed_.notify_all();
        }
        if (stop_ || drawn_ >= total_) return std::nullopt;
        ++busy_;
        return drawn_++;
    }
    void made(std::size_t k, PointResult result) {
        std::lock_guard lock(mutex_);
        slots_[k % slots_.size()] = Slot{true, std::move(result)};
        --busy_;
        changed_.notify_all();
    }
    // A worker gives up: the sweep stops, and what it raised reaches the caller unless it is a cancellation.
    void giveUp(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        --busy_;
        stop_ = true;
        if (error && !error_) error_ = error;
        changed_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    // Point k once made; none when the sweep stopped before it.
    std::optional<PointResult> await(std::size_t k) {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[k % slots_.size()];
        changed_.wait(lock, [&] { return slot.ready || (stop_ && busy_ == 0); });
        if (!slot.ready) return std::nullopt;
        PointResult result = std::move(slot.result);
        slot.ready = false;
        ++handed_;
        changed_.notify_all();
        return result;
    }
    std::exception_ptr error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    struct Slot {
        bool ready = false;
        PointResult result;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t total_;
    std::size_t drawn_ = 0, handed_ = 0, busy_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
    std::vector<Slot> slots_;
};

// Joins the workers however the sweep ends.
class Workers {
public:
    explicit Workers(InOrderPoints& points) : points_(points) {}
    ~Workers() {
        points_.stop();
        for (std::thread& t : threads_) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    template <class Work> void start(Work&& work) { threads_.emplace_back(std::forward<Work>(work)); }

private:
    InOrderPoints& points_;
    std::vector<std::thread> threads_;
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

std::string flagText(unsigned flags) {
    std::string text;
    const std::pair<unsigned, const char*> names[] = {
        {rowFailed, "failed"}, {rowNotFinite, "not_finite"}, {rowNegative, "negative"}, {rowNotConverged, "not_converged"}};
    for (const auto& [flag, name] : names)
        if ((flags & flag) != 0) {
            if (!text.empty()) text += ';';
            text += name;
        }
    return text;
}

std::size_t sweepPointCount(const RunConfig& config) {
    std::size_t count = 1;
    for (const SweptParameter& swept : config.sweep) count *= swept.values.size();
    return count;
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
    const Layout layout = layoutOf(config);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::clamp<std::size_t>(options.threads == 0 ? cores : options.threads, 1,
                                                        std::max<std::size_t>(total, 1));
    ConfigSweepSummary summary;
    InOrderPoints points(total, 4 * threads);
    {
        Workers workers(points);
        for (std::size_t t = 0; t < threads && total > 0; ++t)
            workers.start([&] {
                try {
                    PointComputer computer(config, layout, options);
                    while (const std::optional<std::size_t> k = points.draw(options.cancel))
                        points.made(*k, computer.compute(options.share + *k * shares));
                } catch (const SweepCancelled&) {
                    points.giveUp(nullptr);
                } catch (...) {
                    points.giveUp(std::current_exception());
                }
            });
        for (std::size_t k = 0; k < total; ++k) {
            std::optional<PointResult> result = points.await(k);
            if (!result) break;
            ++summary.points;
            if (result->failure) {
                ++summary.failed;
                sink.failure(options.share + k * shares, *result->failure);
            }
            if (result->notConverged) ++summary.notConverged;
            sink.rows(result->rows);
            sink.progress(k + 1, total);
        }
    }
    if (const std::exception_ptr error = points.error()) std::rethrow_exception(error);
    if (summary.points < total) throw SweepCancelled();
    return summary;
}

std::string configFingerprint(const RunConfig& config, Engine engine) {
    std::string text;
    auto add = [&](double v) { text += shortest(v) + ","; };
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
    for (int g : config.gridPoints) text += std::to_string(g) + ",";
    text += "|" + std::string(config.coupling.automatic ? "auto," : "fixed,") + std::to_string(config.coupling.steps) + ",";
    add(config.coupling.tolerance);
    text += std::to_string(config.coupling.maxSteps) + "|";
    for (const SweptParameter& swept : config.sweep) {
        text += std::string(keyOf(swept.parameter)) + ":";
        for (double v : swept.values) add(v);
        text += ";";
    }
    text += engine == Engine::exact ? "|exact" : "|ida";
    char hex[17];
    const std::uint64_t hash = fnv1a(text);
    for (int k = 0; k < 16; ++k) hex[k] = "0123456789abcdef"[(hash >> (60 - 4 * k)) & 0xf];
    hex[16] = '\0';
    return hex;
}

} // namespace flowchamber
