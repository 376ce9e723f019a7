#include <flowchamber/runconfig/config_error.hpp>

namespace flowchamber {

namespace {
std::string lineOf(const std::string& file, int line, const std::string& key, const std::string& problem) {
    std::string text = file;
    if (line > 0) text += " line " + std::to_string(line);
    text += ": ";
    if (!key.empty()) text += key + ": ";
    return text + problem;
}
} // namespace

ConfigError::ConfigError(std::string file_, int line_, std::string key_, const std::string& problem)
    : std::runtime_error(lineOf(file_, line_, key_, problem)), file(std::move(file_)), line(line_), key(std::move(key_)) {}

} // namespace flowchamber
