#pragma once

#include <string>
#include <vector>

#include <flowchamber/model/conditions.hpp>
#include <flowchamber/model/sweep_plan.hpp>
#include <flowchamber/report/result_tables.hpp>

namespace flowchamber {

// Warnings about tables that cannot be trusted. Each is one line of text without the program's
// name; the program writes them to stderr only, so the console and the results file stay as they
// are. A run that keeps to its stability numbers and gives sound tables has none.

// Before the computation: one line for every stability number that the largest rate constants
// of the sweep push above 1.
std::vector<std::string> warningsBeforeRun(const Conditions& params, const SweepPlan& plan);

// After the computation: at most one line for each kind of fault in the tables, naming the table,
// the worst value and where it is, and the likely cause. The kinds, in this order:
//  - values that are not finite numbers;
//  - values below zero by more than rounding (half of the last printed digit, and a millionth of
//    the table's largest value);
//  - a zig-zag from grid point to grid point (along x*) or from record to record (along time):
//    four changes in a row that each reverse the one before, each above a thousandth of the
//    largest value of that line and above rounding. A rise and a fall, a hump or a front, is not
//    a zig-zag;
//  - more bound (rolling plus adherent) cells than the capture by bound cells can follow within
//    a time step, or than the floor can hold.
std::vector<std::string> warningsAfterRun(const Conditions& params, const SweepPlan& plan,
                                          const ResultTables& tables);

} // namespace flowchamber
