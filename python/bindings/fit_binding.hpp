#pragma once

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

namespace flowchamber::python {

// The fit of a run config with [fit] (TOML text) to measurements in the fitting tool's format
// (CSV text), through the fit library as flowchamber-fit runs it. Each text is named in messages.
// Returns the result's numbers with its status, the tool's result table, JSON and CSV of fitted
// values. Raises ValueError for a config or measurements that cannot be used.
pybind11::dict fitConfig(const std::string& tomlText, const std::string& fileName, const std::string& measurementsText,
                         const std::string& measurementsName, std::optional<int> starts,
                         std::optional<unsigned> threads, bool idaCheck);

} // namespace flowchamber::python
