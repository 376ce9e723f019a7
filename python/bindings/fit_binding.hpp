#pragma once

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

namespace flowchamber::python {

// The fit of a run config with [fit] (TOML text) to measurements in the fitting tool's format
// (CSV text), through the fit library as flowchamber-fit runs it. Each text is named in messages.
// Returns the result's numbers, the tool's result table and its CSV of fitted values. Raises
// ValueError for a config or measurements that cannot be used, and for a best fit with flagged
// model values unless `allowFlagged` (the tool's --allow-flagged).
pybind11::dict fitConfig(const std::string& tomlText, const std::string& fileName, const std::string& measurementsText,
                         const std::string& measurementsName, std::optional<int> starts,
                         std::optional<unsigned> threads, bool idaCheck, bool allowFlagged);

} // namespace flowchamber::python
