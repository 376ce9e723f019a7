#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "config_json.hpp"

// What the explorer computes, in the explorer's own terms (TOML text in, JSON out). Only
// explore_compute.cpp reaches the library's sweep, fit and config reader, so that moving those
// to other layers changes that one file.
namespace flowchamber::explore {

// What one request may ask for. The numbers are stated in --help, the guide and the messages.
struct Limits {
    std::size_t bodyBytes = 2u << 20;           // a request's body, 2 MiB
    std::size_t sweepPoints = 1000;             // sweep points of one /api/sweep request
    std::size_t rows = 50000;                   // sweep points x times x positions of one request
    std::chrono::seconds sweepTime{30};         // computing time of one sweep, then it is stopped
    int fitStarts = 50;                         // [fit] starts of one /api/fit request
    std::size_t fitConditions = 100;            // flow conditions of one fit's measurements
    std::size_t memoryBytes = 256u << 20;       // what one computation is estimated to need, 256 MiB
};

// A request refused, or a computation stopped, for what it would cost or because the server stops:
// one line with its HTTP status (413 over the memory budget, 503 past the deadline or stopping).
class LimitError : public RequestError {
public:
    LimitError(int status, const std::string& line) : RequestError(line), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The memory a computation is estimated to need before it runs, in bytes: the runs keep the states
// of every grid point of every grid they extrapolate (the sum of their points) at each reading, some
// 200 bytes a grid point and reading as measured on the example chamber, one point or flow condition
// at a time; and the answer some 400 bytes a row.
std::size_t estimatedBytes(std::size_t summedGridPoints, std::size_t readings, std::size_t runsHeld, std::size_t rows);

// The sweep of a run config (TOML text) as {"columns": [the sweep CSV's columns], "rows": [[...]],
// "points": N, "failures": [{"point", "message"}]}: the numbers of flowchamber-sweep, a missing
// value (not finite, or a failed point) as null, flags as the CSV's text. `threads` computes the
// sweep points. Throws RequestError (the reader's line, or a limit passed) for a config that
// cannot be used, LimitError when it would need more memory than the budget, when it computes past
// `limits.sweepTime`, or when `stopping` is set (the server stops): then the sweep is cancelled.
Json sweepOf(const std::string& tomlText, const Limits& limits, unsigned threads, const std::atomic<bool>& stopping);

// The fit of a run config with [fit] to measurements in the CSV form of flowchamber-fit: the
// tool's JSON ("parameters" with "estimate", "std_error", "ci95", "identifiable"; "cost", "dof",
// "converged", "starts") and more ("table", the tool's printed table; "notes", "reduced_chi_square",
// "starts_at_best", "weighting", "flags", "coupling_steps", ...). A fit whose best values are
// flagged is refused unless `allowFlagged`. Throws RequestError for a config or measurements that
// cannot be used and for a fit that cannot be set up, and LimitError as sweepOf does: the fit has the
// same deadline and is cancelled as a sweep is.
Json fitOf(const std::string& tomlText, const std::string& measurementsCsv, bool allowFlagged, const Limits& limits,
           unsigned threads, const std::atomic<bool>& stopping);

// Checks a config file given at start (sweep and [fit] allowed) with the reader's own words;
// throws RequestError with its line.
void checkStartConfig(const std::string& tomlText, const std::string& fileName);

// A start config that gives the pump's flow rate in [flow] reaches the page, whose slider is the
// shear stress, as the shear stress the rate makes in its chamber (`config` is its JSON).
void startAtTheShearStressOfTheFlowRate(Json& config, const std::string& tomlText, const std::string& fileName);

// The chamber of a config file given at start, [chamber] or its data_file read by the reader, as
// the nine values of [chamber] in the config's units: values that the reader turns into exactly
// the chamber the file gives, so that the page computes what the tools compute from the file.
Json chamberOfStartConfig(const std::string& tomlText, const std::string& fileName);

// Checks a measurements file given at start by the fit's reader; throws RequestError with its line.
void checkStartMeasurements(const std::string& csvText, const std::string& fileName);

// The library's version line for --version.
std::string libraryVersions();

} // namespace flowchamber::explore
