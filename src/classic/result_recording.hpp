#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/sweep_plan.hpp>
#include <flowchamber/report/result_tables.hpp>
#include <flowchamber/kinetics/sweep_point.hpp>

namespace flowchamber {

// Stores one result point: the column label and value, and the densities in cells/cm^2 of the
// cell (rowIndex, cellColumn) of the three tables, from the scaled states.
void recordResult(ResultTables& tables, const Conditions& params, std::string_view label,
                  std::int32_t columnIndex, double columnValue, std::int32_t rowIndex,
                  std::int32_t cellColumn, double rollingValue, double adherentValue,
                  double transmigratedValue);

// Whether the step is one of the recorded times when t is swept: recordTimeStep reads the sweep
// point at these steps only.
bool recordsTimeStep(std::int32_t step, const SweepPlan& plan);

// After every time step when t is swept: the records at the recorded times (and, for the pair
// t, x, the progress line of each recorded time).
void recordTimeStep(std::int32_t step, const SweepPointView& point, const Conditions& params,
                    const SweepPlan& plan, ResultTables& tables, std::ostream& screen);

// After the last time step of every sweep point: the records taken at the end of the run.
void recordSweepPoint(const SweepPointView& point, const Conditions& params,
                      const SweepPlan& plan, ResultTables& tables);

// After every sweep point: counts it and writes its progress line when one is due.
void reportProgress(std::int32_t& pointsDone, const SweepPlan& plan, std::ostream& screen);

} // namespace flowchamber
