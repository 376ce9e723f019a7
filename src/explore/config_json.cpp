/*
 * Translates configs between JSON and TOML text in both directions. Going to TOML, each key is
 * first tested for naming a file, then its value is converted recursively and printed one entry at
 * a time, so that the order sent survives. Going to JSON, the parsed tree is walked recursively
 * with its entries sorted back into text order. Input that cannot be used ends in a RequestError
 * whose message names the config or the file.
 */
#include "config_json.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <regex>
#include <sstream>
#include <utility>
#include <variant>
#include <vector>

#include <toml++/toml.h>

namespace flowchamber::explore {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Keys that would name a file for the reader to open: data_file today, and any such key a later
// table might take.
bool namesAFile(const std::string& key) {
    // Case is ignored, so Data_File and CSV_PATH count as file keys, while profile does not: the
    // ending needs its underscore.
    const std::string k = lowered(key);
    return k == "file" || k == "path" || k.ends_with("_file") || k.ends_with("_path");
}

// How the reader names a key in its messages: "[flow] shear_stress_dyn_per_cm2", or a top-level key alone.
std::string label(const std::string& table, const std::string& key) {
    return table.empty() ? key : "[" + table + "] " + key;
}

// Being noreturn, it can end a branch of convert that has no value to return.
[[noreturn]] void refuse(const std::string& where, const std::string& problem) {
    throw RequestError(std::string(requestConfigName) + ": " + where + ": " + problem);
}

// `key` is the last name alone and decides the test; `where` is the dotted path used in the
// message. For table "fit", key "b_path" inside "a" is reported as "[fit] a.b_path".
void refuseFileKey(const std::string& table, const std::string& where, const std::string& key) {
    if (!namesAFile(key)) return;
    // Only the exact top-level key gets the advice about [chamber]; another spelling, or the same
    // key in a table, gets the general message.
    if (table.empty() && key == "data_file")
        refuse(key, "the explorer reads no files; give the chamber's nine values in [chamber] instead");
    refuse(label(table, where), "names a file, and the explorer reads no files on a request; give the values themselves");
}

using TomlValue = std::variant<bool, std::int64_t, double, std::string, toml::array, toml::table>;

// A JSON value as a TOML value, objects as inline tables. `where` names the key in messages.
TomlValue convert(const Json& value, const std::string& table, const std::string& where) {
    switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    // The JSON parser stores non-negative whole numbers as unsigned, so ordinary counts come this
    // way. TOML integers are signed 64-bit: 9223372036854775807 passes, one more is refused.
    // Without the test the cast would turn large values negative.
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            refuse(label(table, where), std::to_string(number) + " is beyond the whole numbers a config holds; give a smaller number");
        return static_cast<std::int64_t>(number);
    }
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::array: {
        toml::array array;
        // The visit unwraps the variant, so that the array receives the concrete TOML type. Items
        // share the path of their list, so a refusal names the list and not the position in it.
        for (const Json& item : value) std::visit([&](auto&& v) { array.push_back(std::move(v)); }, convert(item, table, where));
        return array;
    }
    case Json::value_t::object: {
        toml::table inlineTable;
        // Without the inline flag the formatter would print a [table] section instead of a value
        // on the key's own line, and the keys written after it would fall into that section.
        inlineTable.is_inline(true);
        for (const auto& [key, item] : value.items()) {
            const std::string inner = where + "." + key;
            // Checked at every depth, so a file key cannot pass by being nested in an object or in
            // a list of objects.
            refuseFileKey(table, inner, key);
            // A structured binding is not captured by older compilers' lambdas: a plain name is.
            const std::string& name = key;
            std::visit([&](auto&& v) { inlineTable.insert(name, std::move(v)); }, convert(item, table, inner));
        }
        return inlineTable;
    }
    default: refuse(label(table, where), "null is not a value; give a number, a text, a boolean, a list or an object");
    }
}

// "key = value" for one key, quoted and escaped as TOML needs.
std::string entryLine(const std::string& table, const std::string& key, const Json& value) {
    // A table of one entry is formatted at a time because toml++ sorts the keys of a table, which
    // would lose the order sent.
    toml::table one;
    std::visit([&](auto&& v) { one.insert(key, std::move(v)); }, convert(value, table, key));
    std::ostringstream text;
    text << toml::toml_formatter{one};
    return text.str();
}

// Formatting an empty table under this name leaves the quoting of unusual names to toml++.
std::string tableHeader(const std::string& name) {
    toml::table one;
    one.insert(name, toml::table{});
    std::ostringstream text;
    text << toml::toml_formatter{one};
    return text.str();
}

// The entries of a TOML table in the order of the text (toml++ keeps them sorted by key).
std::vector<std::pair<std::string, const toml::node*>> inTextOrder(const toml::table& table) {
    // The pointers refer to nodes of the caller's table and are valid only as long as it lives.
    std::vector<std::pair<std::string, const toml::node*>> entries;
    for (const auto& [key, node] : table) entries.emplace_back(std::string(key.str()), &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // The column decides between entries on one line, as in an inline table.
        const toml::source_position pa = a.second->source().begin, pb = b.second->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

// Integers and floating-point numbers keep their kinds: 2 stays a whole number and 2.0 a
// floating-point one.
Json jsonOfNode(const toml::node& node) {
    if (const auto* table = node.as_table()) {
        Json object = Json::object();
        // The ordered JSON object appends new keys at its end, so the sorted entries keep their
        // order.
        for (const auto& [key, item] : inTextOrder(*table)) object[key] = jsonOfNode(*item);
        return object;
    }
    if (const auto* array = node.as_array()) {
        Json list = Json::array();
        for (const toml::node& item : *array) list.push_back(jsonOfNode(item));
        return list;
    }
    if (const auto* v = node.as_boolean()) return v->get();
    if (const auto* v = node.as_integer()) return v->get();
    if (const auto* v = node.as_floating_point()) return v->get();
    if (const auto* v = node.as_string()) return v->get();
    // Dates and times belong to no run config; the reader names them when they are used.
    return node.visit([](const auto& value) {
        std::ostringstream text;
        text << value;
        return text.str();
    });
}

} // namespace

std::string tomlOfJson(const Json& config) {
    if (!config.is_object())
        throw RequestError(std::string(requestConfigName) +
                           ": is not a JSON object; send {\"chamber\": {...}, \"flow\": {...}, \"rates\": {...}, \"run\": {...}}");
    // Two buffers, because in TOML a key after a [table] header belongs to that table. {"flow":
    // {"x": 1}, "n": 2} must give n = 2 first, then [flow] with x = 1, although n was sent last.
    std::string text;
    std::string tables;
    for (const auto& [name, value] : config.items()) {
        refuseFileKey("", name, name);
        // Lists count as plain values here, so a top-level list is written as an ordinary entry.
        if (!value.is_object()) {
            text += entryLine("", name, value) + "\n";
            continue;
        }
        // Written before the entries are looked at, so an empty object still leaves its [table].
        tables += tableHeader(name) + "\n";
        for (const auto& [key, item] : value.items()) {
            refuseFileKey(name, key, key);
            tables += entryLine(name, key, item) + "\n";
        }
    }
    return text + tables;
}

Json jsonOfToml(const std::string& tomlText, const std::string& fileName) {
    try {
        return jsonOfNode(toml::parse(tomlText, fileName));
    } catch (const toml::parse_error& error) {
        throw RequestError(fileName + " line " + std::to_string(error.source().begin.line) +
                           ": is not valid TOML: " + std::string(error.description()));
    }
}

std::string withoutTomlLine(const std::string& message) {
    // Static, so the expression is compiled once. A message that does not begin with this prefix
    // passes unchanged.
    static const std::regex lineOfToml("^" + std::string(requestConfigName) + " line [0-9]+: ");
    return std::regex_replace(message, lineOfToml, std::string(requestConfigName) + ": ", std::regex_constants::format_first_only);
}

} // namespace flowchamber::explore
