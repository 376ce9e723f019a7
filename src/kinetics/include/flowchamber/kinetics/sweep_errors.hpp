#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/kinetics/sweep_points.hpp>

namespace flowchamber {

// The failures a sweep ends with. Each front end words them for its users; what() is a plain
// description without advice.

// An integration that could not reach the end of a time step, or whose values are no longer finite.
class IntegrationFailure : public std::runtime_error {
public:
    IntegrationFailure(std::size_t point, const RatePoint& rates, std::int32_t step, std::int32_t stepCount,
                       DaeSystem system, const std::string& integratorMessage);

    std::size_t point;     // in the order of the sweep points, from 0
    RatePoint rates;       // the sweep point's rate constants
    std::int32_t step;     // the failing time step, from 1
    std::int32_t stepCount;
    DaeSystem system;
    std::string integratorMessage; // the integrator's own words
};

// The integrator could not be set up (its memory could not be had).
class IntegratorSetupFailure : public std::runtime_error {
public:
    explicit IntegratorSetupFailure(const std::string& what) : std::runtime_error(what) {}
};

// The front end asked the sweep to stop (Ctrl+C).
class SweepCancelled : public std::runtime_error {
public:
    SweepCancelled() : std::runtime_error("the sweep was cancelled") {}
};

} // namespace flowchamber
