/*
 * Answers the command line before any run starts. The argument list is matched against the help
 * and version options, whose text goes to `out`; both branches finish through the same write
 * check, which turns the state of the stream into the exit status. An empty list gives no status,
 * the caller's sign to start the dialogue. Everything else gets one line on `err` and the usage
 * status.
 */
#include "command_line.hpp"

#include <string_view>

#include <flowchamber/version/build_version.hpp>
#include <flowchamber/textio/visible_text.hpp>

namespace flowchamber {

namespace {

constexpr std::string_view usage = "usage: flowchamber [--help | --version], or no argument to start a run";

constexpr std::string_view help =
    "Usage: flowchamber\n"
    "       flowchamber --help | --version\n"
    "\n"
    "Simulates cell capture in a parallel-plate flow chamber: one run per start.\n"
    "Run it with no arguments in a folder that holds DATA.TXT. It reads:\n"
    "  DATA.TXT     nine numbers, one at the start of each line (a note may follow):\n"
    "               b (inch), w (cm), L (cm), viscosity (cp), cell density (g/ml),\n"
    "               medium density (g/ml), cell radius a (micro-metre), microvilli\n"
    "               length lm (micro-metre), largest covered fraction fmax.\n"
    "               If there is none, an empty one is created for you to fill in.\n"
    "  the console  one number per reply: run number, shear stress, rolling velocity,\n"
    "               inlet concentration, the two variables to vary and their ranges,\n"
    "               transmigration. Replies may come from a file: flowchamber < answers\n"
    "It writes:\n"
    "  RUNnn.TXT    every parameter of the run and three 10 x 10 tables: rolling,\n"
    "               adherent and transmigrated cells per cm^2 (nn: the run number).\n"
    "  the console  the dialogue, the echo of every value and the progress.\n"
    "\n"
    "Options:\n"
    "  --help       show this text and stop\n"
    "  --version    show the version and stop\n"
    "\n"
    "Exit status: 0 when the run is complete; 1 when it stopped (a reply or DATA.TXT\n"
    "that cannot be read, an input the run cannot use, a file or the console that\n"
    "cannot be written, the integration failing), with one line on stderr saying\n"
    "why; 2 for a wrong command line. Ctrl+C ends the run at once.\n";

// Flushes before testing the stream, because buffered text can look written until it is really
// sent: on a full disk the error may show only here. Without the check a lost help text would
// still end with status 0.
int written(std::ostream& out, std::ostream& err) {
    out.flush();
    if (out) return 0;
    err << "flowchamber: write error on the standard output: the text could not be shown\n" << std::flush;
    return exitRunStopped;
}

} // namespace

std::optional<int> answerCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) return std::nullopt;
    const std::string& first = arguments.front();
    // An option counts only when it stands alone, so `--help --version` passes both tests and ends
    // as a usage error.
    if (arguments.size() == 1 && (first == "--help" || first == "-h")) {
        out << help;
        return written(out, err);
    }
    if (arguments.size() == 1 && first == "--version") {
        out << "flowchamber " << projectVersion << " (SUNDIALS " << sundialsVersion << ")\n";
        return written(out, err);
    }
    // A known option gets this far only when something follows it, since alone it has already
    // returned; so arguments[1] exists whenever it is read. Both `--help x` and `x --help` name x
    // as the unexpected argument.
    const std::string& odd = (first == "--help" || first == "-h" || first == "--version") ? arguments[1] : first;
    err << "flowchamber: unexpected argument \"" << visibleText(odd, 40) << "\"; " << usage << "\n" << std::flush;
    return exitUsage;
}

} // namespace flowchamber
