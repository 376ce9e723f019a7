#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace flowchamber {

// An output that cannot be written where the command line puts it, found before the tool does its
// work; the line says what, where and which option to change.
class OutputPlaceError : public std::runtime_error {
public:
    explicit OutputPlaceError(const std::string& line) : std::runtime_error(line) {}
};

// A file a tool reads, named as its lines name it: {"m.csv", "the measurements file"}. An empty
// path is no input.
struct NamedInput {
    std::string path;
    std::string what;
};

// Files a tool writes into one folder, chosen by one option: the fit's P.fit.json, P.fit.csv, ...
// ("the output prefix P", --out-prefix) or the counts ("the counts M.csv", --out).
struct OutputGroup {
    std::vector<std::string> files;
    std::string named;
    std::string option;
};

// Refuses, in one line, an output that is one of the inputs (through any name or link), which the
// tool would replace: "P.fit.csv would be written over the measurements file P.csv; give another
// --out-prefix"; then a folder of an output that does not exist or cannot be written into: "the
// folder out of the output prefix out/r does not exist; create it or give another --out-prefix".
void checkOutputPlaces(const std::vector<OutputGroup>& outputs, const std::vector<NamedInput>& inputs);

} // namespace flowchamber
