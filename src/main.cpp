// flowchamber: one run of the flow-chamber cell-capture simulation per start.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "dialogue/run_dialogue.hpp"
#include "dialogue/run_warnings.hpp"
#include "kinetics/result_tables.hpp"
#include "kinetics/sweep_driver.hpp"
#include "report/results_report.hpp"
#include "textio/fatal_stop.hpp"

namespace {
// Warnings go to stderr only, one line each, after whatever the console has shown so far.
void warn(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::cout.flush();
    for (const std::string& line : lines) std::cerr << "flowchamber: warning: " << line << '\n';
    std::cerr.flush();
}
} // namespace

int main() {
    using namespace flowchamber;
    RunIo io{NumberSource{std::cin, "console input", "answer each prompt with one number and start the run again"},
             std::cout, ResultsFile{}};
    SimulationParameters params;
    SweepPlan plan;
    ResultTables tables;
    try {
        setUpRun(params, io);
        readFlowInputs(params, io);
        selectSweepVariables(params, plan, io);
        checkPlanIsRunnable(params, plan);
        checkSettlingSearchEnds(params);
        warn(warningsBeforeRun(params, plan));
        runSweep(params, plan, tables, io.screen);
        writeReport(params, tables, io.results);
        warn(warningsAfterRun(params, plan, tables));
    } catch (const FatalStop& stop) {
        std::cout.flush();
        std::cerr << "flowchamber: " << stop.what() << std::endl;
        return 1;
    } catch (const std::exception& failure) {
        // Not a stop that the run foresaw (a system call or the memory failing), but still one line
        // and the lines of the results file written so far, never an abort.
        std::cout.flush();
        std::cerr << "flowchamber: the run failed unexpectedly: " << failure.what() << std::endl;
        return 1;
    }
    return 0;
}
