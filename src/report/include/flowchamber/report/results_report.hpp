#pragma once

#include <flowchamber/report/result_tables.hpp>
#include <flowchamber/textio/results_file.hpp>

namespace flowchamber {

// The last phase of a run: the tables of rolling, adherent and (with transmigration)
// transmigrated cells, "*End", and the close of the results file.
void writeReport(bool hasTransmigration, const ResultTables& tables, ResultsFile& results);

} // namespace flowchamber
