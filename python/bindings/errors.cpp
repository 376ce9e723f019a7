#include "errors.hpp"

#include <array>
#include <cstdio>
#include <string>

#include <flowchamber/model/time_stepping.hpp>

namespace py = pybind11;

namespace flowchamber::python {

namespace {
constexpr std::array<const char*, rateConstantCount> rateNames = {"Theta_fr", "Theta_ra", "Theta_cc", "Theta_ar",
                                                                  "Theta_rf"};

std::string shortNumber(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}
} // namespace

void raiseIntegrationError(const IntegrationFailure& failure, const Conditions& conditions, const SweepPlan& plan,
                           std::size_t point, const py::dict& extraPointEntries) {
    const double seconds = failure.step * outputStepSeconds(conditions, plan.outputStep);
    const std::string system(daeSystemName(failure.system));

    py::dict values;
    for (const auto& [key, value] : extraPointEntries) values[key] = value;
    std::string where;
    for (const auto& [key, value] : extraPointEntries)
        where += py::str(key).cast<std::string>() + "=" + py::str(value).cast<std::string>() + ", ";
    for (int r = 0; r < rateConstantCount; ++r) {
        const double value = failure.rates.value[static_cast<std::size_t>(r)];
        values[rateNames[static_cast<std::size_t>(r)]] = value;
        where += std::string(r == 0 ? "" : ", ") + rateNames[static_cast<std::size_t>(r)] + "=" + shortNumber(value);
    }
    std::string message = "the integration failed in the " + system + " system at " + shortNumber(seconds) +
                          " s of flow (time step " + std::to_string(failure.step) + " of " +
                          std::to_string(failure.stepCount) + ") at sweep point " + std::to_string(point) + " (" +
                          where + ")";
    if (!failure.integratorMessage.empty()) message += ": " + failure.integratorMessage;

    py::object errorType = py::module_::import("flowchamber._errors").attr("IntegrationError");
    using namespace py::literals;
    py::object error = errorType(message, "point"_a = point, "values"_a = values, "time"_a = seconds,
                                 "step"_a = failure.step, "step_count"_a = failure.stepCount, "system"_a = system,
                                 "integrator_message"_a = failure.integratorMessage);
    PyErr_SetObject(errorType.ptr(), error.ptr());
    throw py::error_already_set();
}

} // namespace flowchamber::python
