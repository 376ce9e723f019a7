#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace flowchamber::explore {

// JSON objects keep the order of their keys: the order of the [sweep] keys decides which one turns
// fastest, as in a config file.
using Json = nlohmann::ordered_json;

// The name that messages about a config sent as JSON give it.
inline constexpr const char* requestConfigName = "config";

// A request that cannot be used, in one line for the user (the HTTP status is 400).
class RequestError : public std::runtime_error {
public:
    explicit RequestError(const std::string& line) : std::runtime_error(line) {}
};

// A config sent as a JSON object ({"chamber": {...}, "flow": {...}, ...}) written as the TOML text
// that the run config reader takes, so that JSON and a config file are checked by the same reader
// and give the same numbers: top-level values first, then one [table] per object, keys in the
// order sent, deeper objects as inline tables. Refuses, naming the key, what TOML cannot hold
// (null, a number beyond 64-bit integers) and every key that names a file (data_file and any
// *_file, *_path, file or path): a request never makes the explorer read a file.
std::string tomlOfJson(const Json& config);

// A config file's TOML text as a JSON object, keys in the order of the file, for the page's first
// values. Throws RequestError naming `fileName` when the text is not TOML.
Json jsonOfToml(const std::string& tomlText, const std::string& fileName);

// A reader's message about a config sent as JSON, without the line of the TOML written for it
// ("config line 3: [flow] ..." becomes "config: [flow] ...").
std::string withoutTomlLine(const std::string& message);

} // namespace flowchamber::explore
