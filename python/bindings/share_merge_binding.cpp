#include "share_merge_binding.hpp"

#include <cmath>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <flowchamber/configrun/config_sweep.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/model/names.hpp>
#include <flowchamber/model/sweep_columns.hpp>
#include <flowchamber/model/value_flags.hpp>
#include <flowchamber/runconfig/run_config.hpp>
#include <flowchamber/sweepfiles/share_merge.hpp>
#include <flowchamber/sweepfiles/sweep_csv.hpp>

namespace py = pybind11;

namespace flowchamber::python {

namespace {
// A row carries the densities of three states (rolling, adherent, transmigrated); a state more
// needs its variable here too.
static_assert(cellStateCount == 3, "the densities written are those of SweepRow's three states");

std::vector<double> numbersIn(const py::dict& columns, const std::string& name) {
    if (!columns.contains(name)) throw py::value_error("the share has no column " + name);
    const py::array_t<double, py::array::c_style | py::array::forcecast> values(columns[py::str(name)]);
    return std::vector<double>(values.data(), values.data() + values.size());
}

} // namespace

py::dict shareIdentity(const std::string& tomlText, const std::string& fileName, const std::optional<std::string>& engine,
                       bool fastMath) {
    RunConfig config;
    try {
        config = readRunConfig(tomlText, fileName);
    } catch (const ConfigError& error) {
        throw py::value_error(error.what());
    }
    Engine chosen = Engine::exact;
    if (engine) chosen = stringToEngine(*engine).value_or(Engine::exact);
    else if (config.engine) chosen = *config.engine;
    const bool fast = fastMath || config.arithmetic == Arithmetic::fast;
    py::dict identity;
    identity["config"] = configFingerprint(config, chosen, fast ? Arithmetic::fast : Arithmetic::exact);
    identity["sweep_points"] = sweepPointCount(config);
    return identity;
}

std::string shareText(const py::dict& columns, std::size_t task, std::size_t tasks, const std::string& fingerprint,
                      std::size_t points) {
    // Every column of numbers in the order of the table, then the flags' texts.
    std::array<std::vector<double>, sweepColumnCount> numbers;
    std::size_t timeColumn = 0, flagsColumn = 0;
    for (std::size_t k = 0; k < sweepColumns.size(); ++k) {
        if (sweepColumns[k].field == SweepField::flags) {
            flagsColumn = k;
            continue;
        }
        if (sweepColumns[k].field == SweepField::time) timeColumn = k;
        numbers[k] = numbersIn(columns, std::string(sweepColumns[k].name));
    }
    if (!columns.contains("flags")) throw py::value_error("the share has no column flags");
    const py::list flagTexts = py::list(columns["flags"]);
    const std::size_t rows = numbers[timeColumn].size();
    if (static_cast<std::size_t>(py::len(flagTexts)) != rows) throw py::value_error("the share's columns differ in length");
    std::vector<SweepRow> sweepRows(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        SweepRow& row = sweepRows[r];
        for (std::size_t k = 0; k < sweepColumns.size(); ++k)
            if (k != flagsColumn) row.setNumber(sweepColumns[k], numbers[k].at(r));
        const py::object flag = flagTexts[r];
        row.flags = py::isinstance<py::str>(flag) ? flagsNamedIn(flag.cast<std::string>()) : 0u;
    }
    return shareLine(task, tasks, fingerprint, points) + sweepCsvHeader() + sweepRowsText(sweepRows);
}

std::string mergeShareFiles(const std::vector<std::string>& paths, bool mixedFastMath) {
    std::string merged;
    MergeOptions options;
    options.mixedFastMathPaths = mixedFastMath;
    try {
        py::gil_scoped_release release;
        mergeShares(paths, [&](const std::string& piece) { merged += piece; }, options);
    } catch (const MergeError& error) {
        throw py::value_error(error.what());
    }
    return merged;
}

} // namespace flowchamber::python
