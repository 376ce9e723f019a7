#include "count_options.hpp"

#include <filesystem>

#include <flowchamber/textio/command_line.hpp>
#include <flowchamber/version/build_version.hpp>

namespace flowchamber::count {

namespace {

constexpr std::string_view help =
    "Usage: flowchamber-count FIELDS.toml [--out M.csv] [--tracks-out T.csv]\n"
    "                         [--picture P.svg]\n"
    "\n"
    "Counts the rolling and the firmly adherent cells in the tracks of fields of\n"
    "view along the chamber, at given times of flow, and writes the counts as the\n"
    "measurements file that flowchamber-fit reads. FIELDS.toml:\n"
    "  data_file = \"DATA.TXT\"           # or [chamber], as in the run configs\n"
    "  [flow]\n"
    "  shear_stress_dyn_per_cm2 = 2.0    # or flow_rate_ml_per_min\n"
    "  [count]\n"
    "  times_s = [60, 120, 180, 240, 300]\n"
    "  window_s = 10                     # optional, and the two below:\n"
    "  adherent_displacement_um = 4.25   # default: the cell radius\n"
    "  rolling_speed_max_um_per_s = 400  # default: half of U2 at the shear stress\n"
    "  [[field]]\n"
    "  tracks = \"A1_spots.csv\"           # or [\"A1_spots.csv\", \"A1_edges.csv\"], a\n"
    "                                    # TrackMate session .xml, or a plain CSV\n"
    "  x_star = 0.5                      # or x_cm, from the inlet\n"
    "  start_time_s = 30                 # the time of flow at the first frame\n"
    "  area_mm2 = 0.45                   # unless the file gives the image's size\n"
    "  replicate = \"1\"                   # optional; also name, um_per_pixel,\n"
    "                                    # s_per_frame, the [flow] keys and the\n"
    "                                    # three settings of [count]\n"
    "At a counting time t a cell is adherent if it moves less than\n"
    "adherent_displacement_um within [t - window_s/2, t + window_s/2], rolling if\n"
    "not and its mean speed there is below rolling_speed_max_um_per_s, free (not\n"
    "counted) otherwise. The values used are printed and written with the counts.\n"
    "\n"
    "Options:\n"
    "  --out M.csv        the counts (default: FIELDS without its ending, .counts.csv)\n"
    "  --tracks-out T.csv each track's state at each counting time, with its speed\n"
    "                     and displacement, to check the rule\n"
    "  --picture P.svg    the tracks' speeds with the limits marked, and the counts\n"
    "                     over time per field\n"
    "  --help             show this text and stop\n"
    "  --version          show the version and stop\n"
    "\n"
    "Exit status: 0 when every file is written; 1 when FIELDS.toml or a tracks file\n"
    "cannot be used or a file cannot be written; 2 when the command line is wrong.\n";

} // namespace

CountOptions parseCountOptions(const std::vector<std::string>& arguments) {
    CountOptions options;
    CommandLine line;
    line.text("--out", options.outPath);
    line.text("--tracks-out", options.tracksOutPath);
    line.text("--picture", options.picturePath);
    std::vector<std::string> files;
    line.parse(arguments, files);
    options.help = line.help();
    options.version = line.version();
    if (options.help || options.version) return options;
    if (files.size() != 1) throw CommandLineError(files.empty() ? "give the fields file (FIELDS.toml)" : "give one fields file only");
    options.fieldsPath = files[0];
    return options;
}

std::string_view countHelpText() { return help; }

std::string countVersionText() { return std::string("flowchamber-count ") + projectVersion + "\n"; }

std::string countsPathOf(const CountOptions& options) {
    if (!options.outPath.empty()) return options.outPath;
    std::filesystem::path path = options.fieldsPath;
    return path.replace_extension().string() + ".counts.csv";
}

} // namespace flowchamber::count
