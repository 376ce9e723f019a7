#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/model/sweep_columns.hpp>
#include <flowchamber/runconfig/run_config.hpp>

namespace flowchamber {

// One line of a sweep's output: one sweep point at one time of flow and one position.
struct SweepRow {
    std::size_t point = 0; // in the order of the whole sweep, from 0
    // The nine parameters in the config's units, in the order of RunParameter; the transmigration
    // time is NaN when adherent cells do not transmigrate.
    std::array<double, runParameterCount> parameters{};
    double time = 0.0;  // s
    double xStar = 0.0; // position along the chamber, 0 (inlet) ... 1 (outlet)
    // Cells per cm^2; NaN for a failed point, and transmigrated without transmigration.
    double rolling = 0.0, adherent = 0.0, transmigrated = 0.0;
    std::int32_t couplingSteps = 1; // exchanges per time step behind these values (on the finest grid)
    // Largest change of the point's values between couplingSteps / 2 and couplingSteps exchanges (or
    // between the extrapolations of the last three), relative to the largest value of the same kind;
    // NaN when not measured (fixed exchanges).
    double couplingChange = 0.0;
    std::int32_t gridPoints = 11; // the finest grid behind these values
    // Largest change between the last two grid extrapolations, relative as above; NaN for a fixed grid.
    double gridChange = 0.0;
    unsigned flags = 0; // ValueFlag of the library's single-point run

    double density(CellState state) const {
        return state == CellState::rolling ? rolling : state == CellState::adherent ? adherent : transmigrated;
    }
    // The row's value in a column of numbers (whole ones as doubles), and the value set from one;
    // the flags, which are words, are neither.
    double number(const SweepColumn& column) const;
    void setNumber(const SweepColumn& column, double value);
};

// Where a sweep's results go, on the thread that called runConfigSweep and in the order of the
// sweep points whatever the number of threads.
class SweepSink {
public:
    virtual ~SweepSink() = default;
    // Every row of one sweep point: times in the order of the config, positions fastest.
    virtual void rows(std::span<const SweepRow> rows) = 0;
    // Work on one sweep point's rows that need not wait for the points before it (the text of the
    // rows, say): run on the thread that computed the point, several points at once and in any
    // order, so it must only read the sink. What it returns reaches preparedRows with the rows, on
    // the calling thread and in the order of the sweep points. By default nothing is prepared.
    virtual bool preparesRows() const { return false; }
    virtual std::string prepareRows(std::span<const SweepRow> rows) const {
        (void)rows;
        return {};
    }
    // In place of rows() when the sink prepares them.
    virtual void preparedRows(std::span<const SweepRow> rows, std::string& prepared) {
        (void)prepared;
        this->rows(rows);
    }
    // A sweep point whose integration failed (its rows, flagged failed, come next), in plain words:
    // the message names the sweep point, its values and the exchanges per time step.
    virtual void failure(std::size_t point, const PointFailure& failure) {
        (void)point;
        (void)failure;
    }
    // After each sweep point: how many of this share's points are done.
    virtual void progress(std::size_t done, std::size_t total) {
        (void)done;
        (void)total;
    }
};

struct ConfigSweepOptions {
    Engine engine = Engine::exact;
    unsigned threads = 0;                      // 0: one per core
    const std::atomic<bool>* cancel = nullptr; // set: stop within a time step; throws SweepCancelled
    // Only the sweep points p with p % shares == share (interleaved shares for several machines).
    std::size_t share = 0;
    std::size_t shares = 1;
    Arithmetic arithmetic = Arithmetic::exact; // fast: the exact engine only (see makeEngine)
    // The share's first `done` points are already computed (a resumed run): the sweep starts at the
    // next one, and progress counts the done ones as finished.
    std::size_t done = 0;
};

struct ConfigSweepSummary {
    std::size_t points = 0;       // computed (this share)
    std::size_t failed = 0;
    std::size_t notConverged = 0;
};

// How the config asks the model to be refined: its grid and its exchanges per time step.
Refinement refinementOf(const RunConfig& config);

// The sweep points of a config: the [sweep] keys in the order of the file, the last one turning
// fastest; without [sweep], the one point of the base values.
std::size_t sweepPointCount(const RunConfig& config);
// The times (s) and positions (x*) of every sweep point's rows: each time with every position.
struct SweepRowLayout {
    std::vector<double> times;
    std::vector<double> positions;
};
SweepRowLayout sweepRowLayout(const RunConfig& config);
// The nine parameters (config units) of sweep point p.
std::array<double, runParameterCount> sweepPointParameters(const RunConfig& config, std::size_t point);

// Runs the config's sweep points (those of one share) and hands their rows to the sink, point by
// point, as soon as each point and all before it are done; a failing point gives flagged rows with
// empty values and the sweep goes on. Memory does not grow with the number of points. Throws
// SweepCancelled (after every point before the cancellation has reached the sink) and
// IntegratorSetupFailure.
ConfigSweepSummary runConfigSweep(const RunConfig& config, const ConfigSweepOptions& options, SweepSink& sink);

// A short fingerprint (16 hex digits) of everything that decides the rows: chamber, flow, rates,
// times, positions, coupling, sweep, engine and arithmetic. Shares of one sweep carry the same one.
// In the fast arithmetic the digits are followed by "-" and this processor's vector path
// (fastArithmeticPath: "-avx512f", "-fma", "-default"), whose roundings differ in the last digits.
std::string configFingerprint(const RunConfig& config, Engine engine, Arithmetic arithmetic = Arithmetic::exact);

} // namespace flowchamber
