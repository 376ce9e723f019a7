#include "fit_options.hpp"

#include <filesystem>

#include <ceres/version.h>

#include <flowchamber/model/engine_names.hpp>
#include <flowchamber/textio/command_line.hpp>
#include <flowchamber/version/build_version.hpp>

namespace flowchamber::fit {

namespace {

constexpr std::string_view help =
    "Usage: flowchamber-fit RUN.toml MEASUREMENTS.csv [--out-prefix P] [--starts N]\n"
    "                       [--threads N] [--engine exact|ida] [--png]\n"
    "\n"
    "Finds the rate constants that explain chamber measurements, with their\n"
    "uncertainty. RUN.toml is a run config ([chamber] or data_file, [flow], [rates],\n"
    "[run]; no [sweep]) with a [fit] table naming the free constants:\n"
    "  [fit]\n"
    "  free = [\"theta_fr_per_m\", \"theta_ra_per_m\", \"theta_ar_per_s\"]\n"
    "  bounds = { theta_fr_per_m = [0.1, 1000] }   # optional; default (0, inf)\n"
    "  likelihood = \"auto\"      # or gaussian, poisson, negative_binomial; auto:\n"
    "                           # poisson for counts without sd, else gaussian\n"
    "  per_condition = [\"theta_fr_per_m\"]   # optional: one value per flow condition,\n"
    "                           # compared with one shared value\n"
    "  loss = \"huber\"; loss_scale = 2                # optional robust loss (gaussian)\n"
    "The values in [rates] start the first local fit and fix the other constants.\n"
    "MEASUREMENTS.csv: a header, then one measured value a line: time_s, x_star\n"
    "(0, 0.1, ..., 1), state (rolling, adherent, transmigrated) and\n"
    "density_cells_per_cm2, or count and area_mm2; optional sd_cells_per_cm2,\n"
    "replicate, and flow columns (shear_stress_dyn_per_cm2, rolling_velocity_um_per_s,\n"
    "inlet_concentration_million_per_ml) to fit several conditions together; other\n"
    "columns are passed on to P.fit.csv. Counts are whole numbers.\n"
    "\n"
    "Prints a table (estimate, standard error, 95 % profile interval, identifiable)\n"
    "and the goodness of fit, and writes P.fit.json, P.fit.csv (each measurement\n"
    "beside its fitted value and residual, fitted - measured) and P.fit.svg (drawn\n"
    "by gnuplot), each with the fit's status: ok, not_converged, unsettled, flagged,\n"
    "not_identifiable.\n"
    "\n"
    "Options:\n"
    "  --out-prefix P     prefix of the output files (default: the measurements file\n"
    "                     without its ending, so they land next to it)\n"
    "  --starts N         local fits from N starts spread over the bounds (default 20,\n"
    "                     or [fit] starts)\n"
    "  --threads N        threads for the starts and profiles (default: all cores)\n"
    "  --engine ida       check the estimate by a refit with IDA, the dialogue\n"
    "                     program's integrator (exact, the default, fits only)\n"
    "  --png              also draw the picture as P.fit.png\n"
    "  --gnuplot PROGRAM  the gnuplot to run (default: gnuplot, looked up on PATH)\n"
    "  --help             show this text and stop\n"
    "  --version          show the version and stop\n"
    "\n"
    "Exit status: 0 when the fit is sound and every file written; 3 when the fit\n"
    "was written but is not sound (its status says why: the best start did not\n"
    "converge, the exchanges per time step do not settle, the model values at the\n"
    "estimate are negative, not finite or unstable, or the measurements pin none of\n"
    "the free constants down); 1 when the config or the measurements cannot be\n"
    "used, the fit fails, or a file cannot be written; 2 when the command line is\n"
    "wrong.\n";

} // namespace

FitOptions parseFitOptions(const std::vector<std::string>& arguments) {
    FitOptions options;
    CommandLine line;
    line.flag("--allow-flagged", options.allowFlagged);
    line.flag("--png", options.png);
    line.text("--out-prefix", options.outPrefix);
    line.wholeNumber("--starts", options.starts, 1);
    line.wholeNumber("--threads", options.threads, 1u);
    line.value("--engine", [&options](const std::string& engine) {
        if (!stringToEngine(engine)) throw CommandLineError("--engine takes exact or ida, not \"" + engine + "\"");
        options.idaCheck = stringToEngine(engine) == Engine::ida;
    });
    line.text("--gnuplot", options.gnuplotProgram);
    std::vector<std::string> files;
    line.parse(arguments, files);
    options.help = line.help();
    options.version = line.version();
    if (options.help || options.version) return options;
    if (files.size() != 2)
        throw CommandLineError(files.size() < 2 ? "give the run config and the measurements file"
                                                : "too many files; give the run config and the measurements file");
    options.configPath = files[0];
    options.measurementsPath = files[1];
    return options;
}

std::string_view fitHelpText() { return help; }

std::string fitVersionText() {
    return std::string("flowchamber-fit ") + projectVersion + " (flowchamber " + projectVersion + ", SUNDIALS " +
           sundialsVersion + ", Ceres Solver " + CERES_VERSION_STRING + ")\n";
}

std::string outputPrefixOf(const FitOptions& options) {
    if (!options.outPrefix.empty()) return options.outPrefix;
    std::filesystem::path path = options.measurementsPath;
    return path.replace_extension().string();
}

} // namespace flowchamber::fit
