#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <flowchamber/runconfig/config_error.hpp>

namespace flowchamber {

// One value of a table that the reader passes back unread (such as [fit]): a boolean, a whole
// number, a number, a text, or a list of numbers or of texts. Integers count as numbers too.
struct ExtraValue {
    std::variant<bool, std::int64_t, double, std::string, std::vector<double>, std::vector<std::string>> value;
    int line = 0;
};

// A table of the config for its program to check. Nested tables are flattened with dots
// ("bounds.theta_fr_per_m"), and an array of tables with its index ("data.0.file"). The accessors
// throw ConfigError naming the file, the table and the key, like the reader itself.
class ExtraTable {
public:
    std::string name;     // the table's name, e.g. "fit"
    std::string fileName; // the config file
    int line = 0;         // where the table starts
    std::map<std::string, ExtraValue, std::less<>> entries;

    bool has(std::string_view key) const { return entries.find(key) != entries.end(); }
    // A finite number; missing or of another type is an error.
    double number(std::string_view key) const;
    std::optional<double> optionalNumber(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::string text(std::string_view key) const;
    std::optional<std::string> optionalText(std::string_view key) const;
    bool flag(std::string_view key) const;
    // A list of finite numbers (a single number is a list of one).
    std::vector<double> numbers(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    // Refuses every key that is not listed (a listed "name.*" accepts every key under name.).
    void refuseUnknown(std::initializer_list<std::string_view> known) const;
    // The error a program raises about one of the table's keys.
    ConfigError error(std::string_view key, const std::string& problem) const;
};

} // namespace flowchamber
