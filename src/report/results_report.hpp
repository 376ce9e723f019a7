#pragma once

#include "dialogue/simulation_parameters.hpp"
#include "kinetics/result_tables.hpp"
#include "textio/results_file.hpp"

namespace flowchamber {

// The last phase of a run: the tables of rolling, adherent and (with transmigration)
// transmigrated cells, "*End", and the close of the results file.
void writeReport(const SimulationParameters& params, const ResultTables& tables, ResultsFile& results);

} // namespace flowchamber
