#pragma once

#include <cstddef>

#include <pybind11/pybind11.h>

#include <array>

#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/model/sweep_plan.hpp>

namespace flowchamber::python {

// Raises flowchamber.IntegrationError for a failed point of a call: the point (its place among the
// points of the call, and its rate constants), the time of flow in seconds at the end of the
// failing time step, and the system.
[[noreturn]] void raiseIntegrationError(const PointFailure& failure, const std::array<double, rateConstantCount>& rates,
                                        std::size_t point);

} // namespace flowchamber::python
