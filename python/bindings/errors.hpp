#pragma once

#include <cstddef>

#include <pybind11/pybind11.h>

#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber::python {

// Raises flowchamber.IntegrationError for a failed sweep point of a run on these conditions and
// plan: the sweep point (its place among the points of the call that failed, and its rate
// constants), the time of flow in seconds at the end of the failing time step, and the system.
// Extra entries describe the sweep point further (a flow variable that a front end varies).
[[noreturn]] void raiseIntegrationError(const IntegrationFailure& failure, const Conditions& conditions,
                                        const SweepPlan& plan, std::size_t point,
                                        const pybind11::dict& extraPointEntries = pybind11::dict());

} // namespace flowchamber::python
