#pragma once

#include <optional>
#include <string>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/kinetics/run_levels.hpp>

#include "log_problem.hpp"
#include "shared_evaluation.hpp"

namespace flowchamber::fit {

// With a fixed grid or fixed exchanges per time step the fit's intervals describe the scatter of the
// measurements on that model, and leave out how far the model itself lies from its continuous
// answer (on the dialogue's 11 points, 4 to 15 %). The refinement is settled once at the estimate,
// as the automatic fit settles it, and the constants refitted from the estimate on the refined
// model: where one of them moves by more than a fifth of its interval's half-width, the warning
// that says so and what to do; none where the refinement is automatic or would move none of them
// that far. Reads the intervals the fit put in result.parameters, and adds the refit's runs to its
// counts.
std::optional<std::string> fixedRefinementError(const FitSettings& settings, const Objective& objective,
                                                const LocalFit& best, const Refinement& refinement,
                                                FitResult& result);

} // namespace flowchamber::fit
