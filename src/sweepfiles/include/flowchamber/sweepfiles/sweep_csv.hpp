#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <flowchamber/configrun/config_sweep.hpp>

namespace flowchamber {

// The header line of a sweep's CSV.
std::string sweepCsvHeader();

// The first line of one share of a split sweep, which --merge checks:
// `# flowchamber-sweep share K of M, config <fingerprint>, sweep points N`; a share of the fast
// arithmetic (a fingerprint with its vector path) goes on with how this build compiled the fast
// kernels, whose roundings follow it: `, fast kernels GNU 12.2.0 -O3 -ffp-contract=fast`.
std::string shareLine(std::size_t share, std::size_t shares, const std::string& fingerprint, std::size_t points);
inline constexpr std::string_view fastKernelsField = ", fast kernels ";

// Rows as CSV lines: every number in its shortest form that reads back to the same double, a
// missing value as an empty field.
std::string sweepRowsText(std::span<const SweepRow> rows);
void writeSweepRows(std::ostream& out, std::span<const SweepRow> rows);

} // namespace flowchamber
