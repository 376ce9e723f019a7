#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace flowchamber::count {

struct CountOptions {
    std::string fieldsPath;
    std::string outPath;       // empty: FIELDS without its ending, .counts.csv
    std::string tracksOutPath; // empty: not written
    std::string picturePath;   // empty: not drawn
    bool help = false;
    bool version = false;
};

// The arguments after the program name; throws CommandLineError (flowchamber/textio/command_line.hpp).
CountOptions parseCountOptions(const std::vector<std::string>& arguments);
std::string_view countHelpText();
std::string countVersionText();
// Where the counts go: --out, or next to FIELDS.toml.
std::string countsPathOf(const CountOptions& options);

} // namespace flowchamber::count
