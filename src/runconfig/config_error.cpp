#include <flowchamber/runconfig/config_error.hpp>

namespace flowchamber {

namespace {
// A key or a file name may hold any character TOML allows in quotes; a message shows control
// characters as '?', so that it stays one line that a terminal prints as it is.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

std::string lineOf(const std::string& file, int line, const std::string& key, const std::string& problem) {
    std::string text = file;
    if (line > 0) text += " line " + std::to_string(line);
    text += ": ";
    if (!key.empty()) text += key + ": ";
    return printable(text + problem);
}
} // namespace

ConfigError::ConfigError(std::string file_, int line_, std::string key_, const std::string& problem)
    : std::runtime_error(lineOf(file_, line_, key_, problem)), file(std::move(file_)), line(line_), key(printable(std::move(key_))) {}

} // namespace flowchamber
