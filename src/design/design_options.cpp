#include "design_options.hpp"

#include <filesystem>

#include <flowchamber/textio/command_line.hpp>
#include <flowchamber/version/build_version.hpp>

namespace flowchamber::design {

namespace {

constexpr std::string_view help =
    "Usage: flowchamber-design RUN.toml [--from-fit F.fit.json] [--measurements M.csv]\n"
    "                          [--out-prefix P] [--threads N] [--png] [--progress]\n"
    "\n"
    "Chooses the measurements that pin the rate constants down best, before the lab\n"
    "makes them: each candidate count is scored by its expected information about the\n"
    "constants under the fit's likelihood, and an exchange algorithm picks the best\n"
    "design within the budget. RUN.toml is a flowchamber-fit config whose [rates]\n"
    "are the assumed constants, with a [design] table of candidates:\n"
    "  [design]\n"
    "  shear_stress_dyn_per_cm2 = [0.5, 1, 2, 4, 8]   # candidate flow conditions (or\n"
    "                                   # flow_rate_ml_per_min = [...], the pump's rates)\n"
    "  times_s = [60, 120, 300, 600]    # candidate times of flow (s)\n"
    "  positions = [0.5]                # candidate x* (default [0.5])\n"
    "  states = [\"rolling\", \"adherent\"] # counted on each field\n"
    "  area_mm2 = 2                     # of a field of view\n"
    "  fields = 30                      # budget: field-time counts (or conditions = N)\n"
    "  criterion = \"D\"                  # or \"A\", or target = { theta_ra_per_m = 0.2 }\n"
    "  robust = \"none\"                  # or \"profile\" (with --from-fit), or \"box\" with\n"
    "                                   # box = { theta_ra_per_m = [50, 200] }\n"
    "  # robust_over = \"worst\" or \"mean\"; dispersion = 0.1 (negative binomial);\n"
    "  # sd_cells_per_cm2 = 5 (gaussian); starts = 4; seed = 1\n"
    "\n"
    "Prints each constant's predicted standard error and 95 % (Wald) interval under\n"
    "what has been measured and under the proposed design, and the measurements to\n"
    "add; writes P.design.csv (the planned measurements in the fit's format, counts\n"
    "left empty), P.design.json (every figure) and P.design.svg (the intervals,\n"
    "drawn by gnuplot).\n"
    "\n"
    "Options:\n"
    "  --from-fit F       a flowchamber-fit JSON: its estimates (per condition too) are\n"
    "                     the assumed constants, its profile intervals the range of\n"
    "                     robust = \"profile\", its dispersion the negative binomial's\n"
    "  --measurements M   what has been measured already (the fit's format); the\n"
    "                     design adds to it\n"
    "  --out-prefix P     prefix of the output files (default: RUN without its ending)\n"
    "  --threads N        threads for the model runs (default: the CPUs this process\n"
    "                     may use)\n"
    "  --png              also draw the picture as P.design.png\n"
    "  --progress         progress lines on stderr (sets of constants scored, starts\n"
    "                     of the exchange search, sizes judged) also when stderr is\n"
    "                     not a terminal; on a terminal they are always shown\n"
    "  --gnuplot PROGRAM  the gnuplot to run (default: gnuplot, looked up on PATH)\n"
    "  --help             show this text and stop\n"
    "  --version          show the version and stop\n"
    "\n"
    "Exit status: 0 when the design is made and every file written; 1 when the\n"
    "config or an input cannot be used, the model fails, or a file cannot be\n"
    "written; 2 when the command line is wrong; 3 when the targets are not met\n"
    "within the budget (the best design of that size is written).\n";

} // namespace

DesignOptions parseDesignOptions(const std::vector<std::string>& arguments) {
    DesignOptions options;
    CommandLine line;
    line.flag("--png", options.png);
    line.flag("--progress", options.progress);
    line.text("--from-fit", options.fromFit);
    line.text("--measurements", options.measurements);
    line.text("--out-prefix", options.outPrefix);
    line.text("--gnuplot", options.gnuplotProgram);
    line.wholeNumber("--threads", options.threads, 1u);
    std::vector<std::string> files;
    line.parse(arguments, files);
    options.help = line.help();
    options.version = line.version();
    if (options.help || options.version) return options;
    if (files.size() != 1)
        throw CommandLineError(files.empty() ? "give the run config with its [design] table"
                                             : "too many files; give one run config (the others go with --from-fit and --measurements)");
    options.configPath = files[0];
    return options;
}

std::string_view designHelpText() { return help; }

std::string designVersionText() {
    return std::string("flowchamber-design ") + projectVersion + " (flowchamber " + projectVersion + ", SUNDIALS " +
           sundialsVersion + ")\n";
}

std::string outputPrefixOf(const DesignOptions& options) {
    if (!options.outPrefix.empty()) return options.outPrefix;
    std::filesystem::path path = options.configPath;
    return path.replace_extension().string();
}

} // namespace flowchamber::design
