#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace flowchamber {

// Shares that cannot be merged: one line naming the file and what is wrong.
class MergeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the header once and the rows of all shares of one split sweep in the order of the sweep
// points, which is the CSV of the unsplit sweep. Refuses shares of different configs, and names
// the shares that are missing or given twice, before writing anything.
void mergeShares(const std::vector<std::string>& paths, std::ostream& out);

} // namespace flowchamber
