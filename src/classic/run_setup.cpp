#include <filesystem>
#include <fstream>
#include <string>

#include "data_file_help.hpp"
#include "run_dialogue.hpp"
#include "run_setup_rules.hpp"
#include <flowchamber/report/echo_lines.hpp>
#include <flowchamber/report/results_layout.hpp>
#include <flowchamber/textio/fatal_stop.hpp>

namespace flowchamber {

namespace {
constexpr const char* dataFileName = "DATA.TXT";

void writeBanner(std::ostream& screen) {
    writeConsoleMessage(screen, {"If you make a MISTAKE when inputting parameters,"});
    writeConsoleMessage(screen, {"Please type Ctrl+C to abort the program"});
    writeConsoleMessage(screen, {});
    writeConsoleMessage(screen, {"******START******"});
}

// A missing DATA.TXT is left behind empty, so that the user finds the file to fill in;
// `createdEmpty` tells the caller so.
std::ifstream openDataFile(bool& createdEmpty) {
    constexpr const char* remedy = "make DATA.TXT in the working folder readable, with the nine default parameters";
    // The error_code forms: a working folder that may not be searched is an open error below,
    // not an exception that nothing catches.
    std::error_code unknown;
    const std::filesystem::file_status status = std::filesystem::status(dataFileName, unknown);
    createdEmpty = status.type() == std::filesystem::file_type::not_found;
    if (createdEmpty) std::ofstream{dataFileName};
    // A folder opens like a file and then reads as if it were empty.
    if (status.type() == std::filesystem::file_type::directory)
        failIo("open error", "DATA.TXT (a folder, not a file)", remedy);
    // A named pipe would be waited on until some program writes to it, perhaps for ever.
    if (status.type() == std::filesystem::file_type::fifo || status.type() == std::filesystem::file_type::socket)
        failIo("open error", "DATA.TXT (a named pipe or socket, not a file)", remedy);
    std::ifstream data(dataFileName, std::ios::binary);
    if (!data) failIo("open error", dataFileName, remedy);
    return data;
}

void readDataFile(SimulationParameters& p) {
    bool createdEmpty = false;
    std::ifstream data = openDataFile(createdEmpty);
    NumberSource source{data, dataFileName, dataFileRemedy(createdEmpty)};
    // Nine short lines; a megabyte without them is no DATA.TXT (/dev/zero, endless blank lines).
    source.mostBytes = 1024 * 1024;
    for (double* field : {&p.chamber.halfHeight, &p.chamber.width, &p.chamber.length, &p.chamber.viscosity, &p.chamber.cellDensity,
                          &p.chamber.mediumDensity, &p.chamber.cellRadius, &p.chamber.microvilliLength, &p.chamber.maxOccupiedFraction}) {
        *field = readNumber(source);
    }
}

void readRunNumber(SimulationParameters& p, RunIo& io) {
    writeConsoleMessage(io.screen, {"Please provide a run-number (any #less than 100)"});
    p.runNumber = readInteger(io.replies);
    // The results file is named by two digits: a number outside 0 ... 99 would name a file such as
    // RUN:0.TXT, or, far outside, write over the file of another run.
    if (p.runNumber < 0 || p.runNumber > 99) {
        failRun("run number " + std::to_string(p.runNumber) + " is outside 0 to 99, the numbers a results file RUNnn.TXT can carry",
                "start again and give a run number from 0 to 99");
    }
    p.runDigits = runDigitsOf(p.runNumber);
    if (!isSafeInFileName(p.runDigits)) {
        failRun("run number " + std::to_string(p.runNumber) +
                    " would put a path separator or a control character into the results-file name",
                "start again and give a run number from 0 to 99");
    }
}

void writeHeader(const SimulationParameters& p, RunIo& io) {
    writeFileMessage(io.results, {results_layout::runNumberLead, p.runDigits, results_layout::runNumberTail});
    writeConsoleMessage(io.screen, {"Output from this run is stored in file:  RUN" + p.runDigits + ".TXT"});
    writeFileMessage(io.results, {});
    writeFileMessage(io.results, {"*Default Parameters for Simulation"});
    writeFileMessage(io.results, {"Flow Chamber Dimension"});
    writeConsoleMessage(io.screen, {});
    writeConsoleMessage(io.screen, {"Flow Chamber Dimension"});
}

void echoDefaults(const SimulationParameters& p, RunIo& io) {
    echoValue(io, "Half Flow Chamber Height b:", p.chamber.halfHeight, " inch");
    echoValue(io, "Flow Chamber Width w:", p.chamber.width, " cm");
    echoValue(io, "Flow Chamber Length L:", p.chamber.length, " cm");
    writeFileMessage(io.results, {});
    writeConsoleMessage(io.screen, {});
    writeBothMessage(io, {"Cell and Medium properties"});
    echoValue(io, "Medium Viscosity:", p.chamber.viscosity, " cp");
    echoValue(io, "Cell Density:", p.chamber.cellDensity, " g/ml");
    echoValue(io, "Medium Density:", p.chamber.mediumDensity, " g/ml");
    echoValue(io, "Cell Radius a:", p.chamber.cellRadius, " micro-meter");
    echoValue(io, "Cell Microvilli length:", p.chamber.microvilliLength, " micro-meter");
    echoValue(io, "Fraction max. occupied area:", p.chamber.maxOccupiedFraction, " ");
}
} // namespace

void setUpRun(SimulationParameters& params, RunIo& io) {
    writeBanner(io.screen);
    readDataFile(params);
    readRunNumber(params, io);
    io.results.create(resultsFileName(params.runDigits));
    writeHeader(params, io);
    echoDefaults(params, io);
    convertDefaultsToSi(params.chamber);
    writeConsoleMessage(io.screen, {});
    writeConsoleMessage(io.screen, {"If you wish to change the default parameters listed above"});
    writeConsoleMessage(io.screen, {"Please change them from file DATA.TXT"});
}

} // namespace flowchamber
