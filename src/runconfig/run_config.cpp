#include <flowchamber/runconfig/run_config.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <toml++/toml.h>

#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/grid_points.hpp>
#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/model/input_units.hpp>
#include <flowchamber/model/time_stepping.hpp>
#include <flowchamber/model/plan_checks.hpp>
#include <flowchamber/textio/input_file.hpp>
#include <flowchamber/textio/number_reader.hpp>
#include <flowchamber/textio/visible_text.hpp>
#include <flowchamber/model/number_text.hpp>

#include "list_commas.hpp"

namespace flowchamber {

namespace {

// The range a value must lie in.
enum class Range { positive, nonNegative, fraction };

std::string_view rangeAdvice(Range range) {
    switch (range) {
    case Range::positive: return "give a finite number greater than 0";
    case Range::nonNegative: return "give a finite number of 0 or more";
    case Range::fraction: break;
    }
    return "give a number greater than 0 and at most 1";
}

bool inRange(double v, Range range) {
    if (!std::isfinite(v)) return false;
    switch (range) {
    case Range::positive: return v > 0.0;
    case Range::nonNegative: return v >= 0.0;
    case Range::fraction: break;
    }
    return v > 0.0 && v <= 1.0;
}

int lineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

std::string_view typeName(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "a list";
    case toml::node_type::string: return "a text";
    case toml::node_type::integer: return "a whole number";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "a date or time";
    case toml::node_type::none: break;
    }
    return "nothing";
}

// The keys of a table in the order of the file.
std::vector<std::pair<std::string, const toml::node*>> inFileOrder(const toml::table& table) {
    std::vector<std::pair<std::string, const toml::node*>> keys;
    for (auto&& [key, node] : table) keys.emplace_back(std::string(key.str()), &node);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        const toml::source_position pa = a.second->source().begin, pb = b.second->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return keys;
}

// The text of a file the config names or is, read up to `limit` bytes: a folder, a named pipe
// (which would be waited on for ever) and a device that never ends (/dev/zero) are refused rather
// than read. `reason` says why, in words that follow the file's name.
enum class FileRead { read, cannotOpen, folder, notAFile, tooLarge, failed };
FileRead readBounded(const std::filesystem::path& path, std::size_t limit, std::string& text, std::string& reason) {
    using Kind = InputFileError::Kind;
    try {
        InputFile in(path.string());
        text = in.readAll(limit);
        return FileRead::read;
    } catch (const InputFileError& error) {
        reason = error.what();
        switch (error.kind) {
        case Kind::cannotOpen: return FileRead::cannotOpen;
        case Kind::folder: return FileRead::folder;
        case Kind::notAFile: return FileRead::notAFile;
        case Kind::tooLarge: return FileRead::tooLarge;
        case Kind::lineTooLong:
        case Kind::readFailed: break;
        }
        return FileRead::failed;
    }
}

// How deeply a run config may nest tables and lists, counting each dotted part of a key or a
// table header as a level. The parser descends one level of its stack per level, so a config
// nested tens of thousands of levels deep (which no run config is) would overflow the stack; the
// deepest a run config needs is three ([sweep] key = {first, step, count}).
constexpr int mostNestingLevels = 64;

// Refuses a text nested deeper than mostNestingLevels before the parser sees it. A light scan of
// the TOML grammar: strings and comments are skipped, brackets counted, and the dots of keys and
// table headers (not those inside numbers or times of values) counted per key.
void checkNesting(std::string_view text, const std::string& file) {
    enum class Mode { key, value, header };
    std::vector<char> open; // '{' or '[' of the values open now
    std::vector<int> dotsAt; // the key's dots where each of them opened
    Mode mode = Mode::key;
    int line = 1, dots = 0;
    const auto fail = [&](const std::string& what) {
        throw ConfigError(file, line, "", what + " nested more than " + std::to_string(mostNestingLevels) +
                                             " levels deep, which no run config is; flatten it");
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            if (open.empty()) {
                mode = Mode::key;
                dots = 0;
            }
            continue;
        }
        if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            const bool multiLine = text.substr(i, 3) == std::string(3, c);
            const std::string_view close = multiLine ? std::string_view(c == '"' ? "\"\"\"" : "\'\'\'") : std::string_view(&text[i], 1);
            std::size_t k = i + (multiLine ? 3 : 1);
            while (k < text.size()) {
                if (c == '"' && text[k] == '\\') {
                    k += 2;
                    continue;
                }
                if (text[k] == '\n') {
                    if (!multiLine) break; // an unclosed string: the parser says so
                    ++line;
                }
                if (text.substr(k, close.size()) == close) break;
                ++k;
            }
            i = std::min(text.size(), k + (multiLine ? 3 : 1)) - 1;
            continue;
        }
        const auto deeper = [&] {
            if (dots + static_cast<int>(open.size()) > mostNestingLevels) fail(mode == Mode::header ? "the table header is" : mode == Mode::key ? "the key is" : "the value is");
        };
        switch (mode) {
        case Mode::header:
            if (c == '.') {
                ++dots;
                deeper();
            }
            if (c == ']') mode = Mode::value; // the rest of the line is a comment or nothing
            break;
        case Mode::key:
            if (c == '[' && open.empty() && dots == 0) {
                mode = Mode::header;
            } else if (c == '.') {
                ++dots;
                deeper();
            } else if (c == '=') {
                mode = Mode::value;
            } else if (c == '}' && !open.empty()) { // an empty inline table
                open.pop_back();
                dots = dotsAt.back();
                dotsAt.pop_back();
                mode = Mode::value;
            }
            break;
        case Mode::value:
            if (c == '[' || c == '{') {
                open.push_back(c);
                dotsAt.push_back(dots);
                deeper();
                if (c == '{') mode = Mode::key;
            } else if ((c == ']' || c == '}') && !open.empty()) {
                open.pop_back();
                dots = dotsAt.back();
                dotsAt.pop_back();
            } else if (c == ',' && !open.empty() && open.back() == '{') {
                dots = dotsAt.back(); // the next key of the same inline table
                mode = Mode::key;
            }
            break;
        }
    }
}

// The keys of [run] besides total_time_s, which is read first because times_s must lie within it:
// what kind of value each takes, in which range, and where it goes. A key that tunes the automatic
// coupling or grid is refused when that refinement is fixed.
enum class RunKeyKind {
    number,      // a finite number in `range`
    whole,       // a whole number from `least` to `most`
    autoOrWhole, // "auto" (sets `automatic`) or a whole number as for `whole` (clears it)
    choice,      // one of two texts, `choose` given its index
    times,       // the recorded times, none beyond total_time_s
    positions,   // the positions read, each on the 11-point grid
};
enum class Tunes { nothing, coupling, grid };
struct RunKey {
    std::string_view key;
    RunKeyKind kind;
    Tunes tunes = Tunes::nothing;
    Range range = Range::positive;
    std::int64_t least = 0, most = 0;
    std::string_view notAGrid = {};   // whole numbers that must be a grid of the chamber: what follows the number when not
    std::string_view textAdvice = {}; // autoOrWhole: the advice after a text other than "auto"
    std::string_view typeAdvice = {}; // autoOrWhole: the advice after neither a text nor a whole number
    std::array<std::string_view, 2> choices = {}; // in the order the advice offers them
    double& (*number)(RunConfig&) = nullptr;
    std::int32_t& (*whole)(RunConfig&) = nullptr;
    bool& (*automatic)(RunConfig&) = nullptr;
    void (*choose)(RunConfig&, std::size_t) = nullptr;
};

constexpr std::array runKeys = {
    RunKey{.key = "times_s", .kind = RunKeyKind::times},
    RunKey{.key = "positions", .kind = RunKeyKind::positions},
    RunKey{.key = "coupling_steps", .kind = RunKeyKind::autoOrWhole, .least = 1, .most = 65536,
           .textAdvice = "give \"auto\" or a whole number from 1",
           .typeAdvice = "give \"auto\" or a whole number from 1 to 65536",
           .whole = [](RunConfig& c) -> std::int32_t& { return c.coupling.steps; },
           .automatic = [](RunConfig& c) -> bool& { return c.coupling.automatic; }},
    RunKey{.key = "coupling_tolerance", .kind = RunKeyKind::number, .tunes = Tunes::coupling,
           .number = [](RunConfig& c) -> double& { return c.coupling.tolerance; }},
    RunKey{.key = "max_coupling_steps", .kind = RunKeyKind::whole, .tunes = Tunes::coupling, .least = 2, .most = 65536,
           .whole = [](RunConfig& c) -> std::int32_t& { return c.coupling.maxSteps; }},
    RunKey{.key = "grid_points", .kind = RunKeyKind::autoOrWhole, .least = dialogueGridPoints, .most = 100001,
           .notAGrid = " points do not hold the positions x* = 0, 0.1 ... 1; give 11, 21, 31 ... (a multiple of 10, plus 1) or \"auto\"",
           .textAdvice = "give \"auto\" or 11, 21, 31 ... points",
           .typeAdvice = "give \"auto\" or 11, 21, 31 ... points",
           .whole = [](RunConfig& c) -> std::int32_t& { return c.grid.gridPoints; },
           .automatic = [](RunConfig& c) -> bool& { return c.grid.automatic; }},
    RunKey{.key = "grid_tolerance", .kind = RunKeyKind::number, .tunes = Tunes::grid,
           .number = [](RunConfig& c) -> double& { return c.grid.tolerance; }},
    RunKey{.key = "max_grid_points", .kind = RunKeyKind::whole, .tunes = Tunes::grid, .least = 41, .most = 100001,
           .notAGrid = " is not a grid of the chamber; give 41, 81, 161, 321 ... points",
           .whole = [](RunConfig& c) -> std::int32_t& { return c.grid.maxGridPoints; }},
    RunKey{.key = "engine", .kind = RunKeyKind::choice, .choices = {engineNames[0].name, engineNames[1].name},
           .choose = [](RunConfig& c, std::size_t k) { c.engine = engineNames[k].value; }},
    RunKey{.key = "arithmetic", .kind = RunKeyKind::choice, .choices = {arithmeticNames[0].name, arithmeticNames[1].name},
           .choose = [](RunConfig& c, std::size_t k) { c.arithmetic = arithmeticNames[k].value; }},
};

const RunKey* runKeyNamed(std::string_view key) {
    for (const RunKey& entry : runKeys)
        if (entry.key == key) return &entry;
    return nullptr;
}

// A DATA.TXT holds nine lines; a run config, even with long [sweep] lists, a few thousand.
constexpr std::size_t dataFileLimit = 1 << 20;
constexpr std::size_t configFileLimit = 16 << 20;

class Reader {
public:
    Reader(std::string_view fileName, const ConfigRules& rules) : file_(fileName), rules_(rules) {}

    RunConfig read(std::string_view text);

private:
    std::string file_;
    const ConfigRules& rules_;
    RunConfig config_;
    ListCommas commas_;

    [[noreturn]] void fail(int line, const std::string& key, const std::string& problem) const {
        throw ConfigError(file_, line, key, problem);
    }
    static std::string label(std::string_view table, std::string_view key) {
        return table.empty() ? std::string(key) : "[" + std::string(table) + "] " + std::string(key);
    }

    double number(const toml::node& node, const std::string& key, Range range) const {
        double value = 0.0;
        if (const auto* i = node.as_integer()) {
            value = static_cast<double>(i->get());
        } else if (const auto* f = node.as_floating_point()) {
            value = f->get();
        } else {
            if (const auto* t = node.as_string())
                if (const auto pointed = withDecimalPoint(t->get())) fail(lineOf(node), key, decimalCommaAdvice(t->get(), *pointed));
            fail(lineOf(node), key, "is " + std::string(typeName(node)) + "; " + std::string(rangeAdvice(range)));
        }
        if (!inRange(value, range)) fail(lineOf(node), key, roundTripNumber(value) + " is not allowed; " + std::string(rangeAdvice(range)));
        return value;
    }
    std::int64_t integer(const toml::node& node, const std::string& key, std::int64_t least, std::int64_t most) const {
        const auto* i = node.as_integer();
        const std::string advice = "give a whole number from " + std::to_string(least) + " to " + std::to_string(most);
        if (i == nullptr) fail(lineOf(node), key, "is " + std::string(typeName(node)) + "; " + advice);
        if (i->get() < least || i->get() > most) fail(lineOf(node), key, std::to_string(i->get()) + " is not allowed; " + advice);
        return i->get();
    }
    std::string text(const toml::node& node, const std::string& key, std::string_view advice) const {
        const auto* s = node.as_string();
        if (s == nullptr) fail(lineOf(node), key, "is " + std::string(typeName(node)) + "; " + std::string(advice));
        return s->get();
    }
    std::vector<double> numberList(const toml::node& node, const std::string& key, Range range) const {
        const auto* list = node.as_array();
        if (list == nullptr)
            fail(lineOf(node), key, "is " + std::string(typeName(node)) + "; give a list of numbers in brackets, e.g. [1, 2]");
        if (list->empty()) fail(lineOf(node), key, "is an empty list; give at least one number");
        std::vector<double> values;
        for (std::size_t k = 0; k < list->size(); ++k) {
            const std::string name = key + " value " + std::to_string(k + 1);
            decimalCommaInList(*list, k, name, range);
            values.push_back(number(*list->get(k), name, range));
        }
        mixedCommasInList(*list, key);
        return values;
    }
    // [0,5, 1,0] is a TOML list of four whole numbers; when the first of two that touch across a
    // comma ("0,5") is refused, the refusal says what to write, as for any decimal comma. A list
    // whose touching numbers are all allowed ([60,120,300]) is read as it stands.
    void decimalCommaInList(const toml::array& list, std::size_t k, const std::string& name, Range range) const {
        const auto* whole = list.get(k)->as_integer();
        const auto* next = k + 1 < list.size() ? list.get(k + 1)->as_integer() : nullptr;
        if (whole == nullptr || next == nullptr || inRange(static_cast<double>(whole->get()), range)) return;
        const toml::source_region here = whole->source(), after = next->source();
        if (after.begin.line != here.end.line || after.begin.column != here.end.column + 1 || next->get() < 0) return;
        const std::string written = std::to_string(whole->get()) + "," + std::to_string(next->get());
        if (const auto pointed = withDecimalPoint(written)) fail(lineOf(*whole), name, decimalCommaAdvice(written, *pointed));
    }
    void mixedCommasInList(const toml::array& list, const std::string& key) const {
        if (const auto found = commas_.mixed(list)) fail(found->line, key, found->problem);
    }
    const toml::table& tableNode(const toml::node& node, const std::string& name) const {
        const auto* table = node.as_table();
        if (table == nullptr) fail(lineOf(node), name, "is " + std::string(typeName(node)) + "; it must be a table [" + name + "]");
        return *table;
    }

    void readChamber(const toml::table* chamber, const toml::node* dataFile);
    void readDataFile(const toml::node& node);
    void readParameters(const toml::table* flow, const toml::table* rates);
    void readSweep(const toml::table& sweep);
    void readRun(const toml::table* run);
    void readRunKey(const RunKey& entry, const toml::node& node, const std::string& name);
    std::int32_t wholeOf(const RunKey& entry, const toml::node& node, const std::string& name) const;
    void readExtra(const std::string& name, const toml::table& table);
    void flatten(ExtraTable& extra, const std::string& prefix, const toml::node& node) const;
    void checkTimeStepping();
    void decimalCommaOnLine(std::string_view text, int line) const;
};

constexpr std::array<std::string_view, 9> chamberKeys = {
    "half_height_inch",        "width_cm",       "length_cm",           "viscosity_cp",
    "cell_density_g_per_ml",   "medium_density_g_per_ml", "cell_radius_um", "microvilli_length_um",
    "max_occupied_fraction"};

double* chamberField(Chamber& c, std::size_t k) {
    const std::array<double*, 9> fields = {&c.halfHeight,   &c.width,         &c.length,
                                           &c.viscosity,    &c.cellDensity,   &c.mediumDensity,
                                           &c.cellRadius,   &c.microvilliLength, &c.maxOccupiedFraction};
    return fields[k];
}

Range chamberRange(std::size_t k) { return k == 8 ? Range::fraction : Range::positive; }

// The first item of a DATA.TXT line, as the dialogue reads it: it ends at a blank, a comma or a slash.
std::string firstItem(const std::string& line) {
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    const std::size_t end = line.find_first_of(" \t\r,/", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The first word of a line, up to a blank or a slash: a number with a decimal comma whole.
std::string firstWord(const std::string& line) {
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    const std::size_t end = line.find_first_of(" \t\r/", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void Reader::readDataFile(const toml::node& node) {
    const std::string key = "data_file";
    const std::string name = text(node, key, "give the name of a DATA.TXT in quotes");
    if (name.find('\0') != std::string::npos)
        fail(lineOf(node), key, "holds a NUL character; give the path of a DATA.TXT (relative to the config)");
    std::filesystem::path path(name);
    if (path.is_relative()) path = std::filesystem::path(file_).parent_path() / path;
    std::string bytes, reason;
    switch (readBounded(path, dataFileLimit, bytes, reason)) {
    case FileRead::read: break;
    case FileRead::notAFile:
        fail(lineOf(node), key, "\"" + path.string() + "\" " + reason + "; give the path of a DATA.TXT file");
    case FileRead::folder:
        fail(lineOf(node), key, "\"" + path.string() + "\" is a folder; give the path of a DATA.TXT (relative to the config)");
    case FileRead::tooLarge:
        fail(lineOf(node), key, "\"" + path.string() + "\" is larger than 1 MiB, which no DATA.TXT is; give the path of a DATA.TXT");
    case FileRead::cannotOpen:
    case FileRead::failed:
        fail(lineOf(node), key, "\"" + path.string() + "\" cannot be read; give the path of a DATA.TXT (relative to the config)");
    }
    config_.dataFile = path.string();
    std::istringstream in(bytes);
    std::string line;
    int lineNumber = 0;
    std::size_t k = 0;
    while (k < chamberKeys.size() && std::getline(in, line)) {
        if (++lineNumber == 1) dropByteOrderMark(line);
        const std::string item = firstItem(line);
        if (item.empty()) continue;
        double value = 0.0;
        const std::string where = "\"" + path.string() + "\" line " + std::to_string(lineNumber) + " (" +
                                  std::string(chamberKeys[k]) + ")";
        // "0,005": the comma ends the item, which would be read as 0.
        const std::string word = firstWord(line);
        if (const auto pointed = withDecimalPoint(word)) fail(lineOf(node), key, where + ": " + decimalCommaAdvice(word, *pointed));
        if (!parseRealItem(item, value))
            fail(lineOf(node), key, where + ": \"" + visibleText(item, 40) + "\" is not a number; correct that line");
        if (!inRange(value, chamberRange(k)))
            fail(lineOf(node), key, where + ": " + roundTripNumber(value) + " is not allowed; " + std::string(rangeAdvice(chamberRange(k))));
        *chamberField(config_.base.chamber, k++) = value;
    }
    if (k < chamberKeys.size())
        fail(lineOf(node), key, "\"" + path.string() + "\" ends after " + std::to_string(k) +
                                    " of its nine values; give one value per line, the next being " + std::string(chamberKeys[k]));
}

void Reader::readChamber(const toml::table* chamber, const toml::node* dataFile) {
    if (chamber != nullptr && dataFile != nullptr)
        fail(lineOf(*dataFile), "data_file", "is given together with [chamber]; give one of them");
    if (chamber == nullptr && dataFile == nullptr)
        fail(0, "[chamber]", "is missing; describe the chamber in [chamber] or name a DATA.TXT with data_file = \"DATA.TXT\"");
    if (dataFile != nullptr) {
        readDataFile(*dataFile);
    } else {
        for (const auto& [key, node] : inFileOrder(*chamber))
            if (std::find(chamberKeys.begin(), chamberKeys.end(), key) == chamberKeys.end())
                fail(lineOf(*node), label("chamber", key), "is not a key of [chamber]; check its spelling or remove it");
        for (std::size_t k = 0; k < chamberKeys.size(); ++k) {
            const std::string key = label("chamber", chamberKeys[k]);
            const toml::node* node = chamber->get(chamberKeys[k]);
            if (node == nullptr) fail(0, key, "is missing; " + std::string(rangeAdvice(chamberRange(k))));
            *chamberField(config_.base.chamber, k) = number(*node, key, chamberRange(k));
        }
    }
    const Chamber& c = config_.base.chamber;
    if (!(c.cellDensity > c.mediumDensity)) {
        const toml::node* node = chamber != nullptr ? chamber->get("cell_density_g_per_ml") : dataFile;
        fail(node != nullptr ? lineOf(*node) : 0, chamber != nullptr ? label("chamber", "cell_density_g_per_ml") : "data_file",
             "the cell density (" + roundTripNumber(c.cellDensity) + " g/ml) must be greater than the medium density (" +
                 roundTripNumber(c.mediumDensity) + " g/ml), or the cells do not settle; correct one of them");
    }
    convertDefaultsToSi(config_.base.chamber);
}

Range parameterRange(RunParameter p) {
    switch (p) {
    case RunParameter::Theta_fr:
    case RunParameter::Theta_ra:
    case RunParameter::Theta_cc:
    case RunParameter::Theta_ar:
    case RunParameter::Theta_rf: return Range::nonNegative; // 0 switches an exchange off
    default: break;
    }
    return Range::positive;
}

void Reader::readParameters(const toml::table* flow, const toml::table* rates) {
    for (const auto& [tableName, table] : {std::pair<std::string, const toml::table*>{"flow", flow}, {"rates", rates}}) {
        if (table == nullptr) continue;
        for (const auto& [key, node] : inFileOrder(*table)) {
            if (tableName == "flow" && key == flowRateKey) {
                config_.flowRate = number(*node, label(tableName, key), Range::positive);
                continue;
            }
            const std::optional<RunParameter> p = runParameterNamed(key);
            if (!p || tableOf(*p) != tableName)
                fail(lineOf(*node), label(tableName, key),
                     "is not a key of [" + tableName + "]; check its spelling or remove it");
            config_.baseValues[static_cast<std::size_t>(*p)] = number(*node, label(tableName, key), parameterRange(*p));
            config_.given[static_cast<std::size_t>(*p)] = true;
        }
    }
    if (!config_.flowRate) return;
    const auto shear = static_cast<std::size_t>(RunParameter::shearStress);
    if (config_.given[shear])
        fail(lineOf(*flow->get(flowRateKey)), label("flow", flowRateKey),
             "is given beside shear_stress_dyn_per_cm2; give the pump's flow rate or the wall shear stress, not both");
    // The chamber is read (and in SI) by now: the stress follows from its height, width and viscosity.
    config_.baseValues[shear] = shearStressOfFlowRate(config_.base.chamber, *config_.flowRate);
    config_.given[shear] = true;
}

void Reader::readSweep(const toml::table& sweep) {
    std::size_t points = 1;
    for (const auto& [key, node] : inFileOrder(sweep)) {
        const std::string name = label("sweep", key);
        const std::optional<RunParameter> p = runParameterNamed(key);
        if (!p)
            fail(lineOf(*node), name,
                 "is not a key of [flow] or [rates]; the sweep varies the keys of those tables (check the spelling)");
        const auto index = static_cast<std::size_t>(*p);
        if (config_.given[index] && *p == RunParameter::shearStress && config_.flowRate)
            fail(lineOf(*node), name,
                 "is also set by [flow] flow_rate_ml_per_min, which makes the shear stress; sweep one or give the other");
        if (config_.given[index])
            fail(lineOf(*node), name,
                 "is also given in [" + std::string(tableOf(*p)) + "]; give it in one place only");
        SweptParameter swept{*p, {}};
        if (const auto* range = node->as_table()) {
            for (const auto& [part, partNode] : inFileOrder(*range))
                if (part != "first" && part != "step" && part != "count")
                    fail(lineOf(*partNode), name + "." + part, "is not allowed; give {first, step, count}");
            for (std::string_view part : {"first", "step", "count"})
                if (range->get(part) == nullptr)
                    fail(lineOf(*node), name, "has no " + std::string(part) + "; give {first = ..., step = ..., count = ...}");
            const double first = number(*range->get("first"), name + ".first", parameterRange(*p));
            double step = 0.0;
            const toml::node& stepNode = *range->get("step");
            if (const auto* i = stepNode.as_integer()) {
                step = static_cast<double>(i->get());
            } else if (const auto* f = stepNode.as_floating_point()) {
                step = f->get();
            } else {
                fail(lineOf(stepNode), name + ".step", "is " + std::string(typeName(stepNode)) + "; give a finite number");
            }
            if (!std::isfinite(step)) fail(lineOf(stepNode), name + ".step", "is not a finite number; give a finite number");
            const auto count = integer(*range->get("count"), name + ".count", 1, 1000000);
            if (step == 0.0 && count > 1)
                fail(lineOf(stepNode), name + ".step",
                     "is 0, which makes " + std::to_string(count) +
                         " equal values; give the increment between them, or count = 1 for one value");
            // The values as the dialogue forms them from its first value and increment.
            for (std::int64_t k = 1; k <= count; ++k) {
                const double value = (static_cast<double>(k) - 1.0) * step + first;
                if (!inRange(value, parameterRange(*p)))
                    fail(lineOf(*node), name,
                         "value " + std::to_string(k) + " (" + roundTripNumber(value) + ") is not allowed; " +
                             std::string(rangeAdvice(parameterRange(*p))) + " for every value");
                swept.values.push_back(value);
            }
        } else if (node->is_array()) {
            swept.values = numberList(*node, name, parameterRange(*p));
        } else {
            fail(lineOf(*node), name,
                 "is " + std::string(typeName(*node)) + "; give a list [v1, v2, ...] or {first = ..., step = ..., count = ...}");
        }
        if (points > std::numeric_limits<std::size_t>::max() / swept.values.size() ||
            points * swept.values.size() > 1'000'000'000)
            fail(lineOf(*node), name, "makes more than a billion sweep points; sweep fewer values");
        points *= swept.values.size();
        config_.baseValues[index] = swept.values.front();
        config_.sweep.push_back(std::move(swept));
    }
}

void Reader::readRun(const toml::table* run) {
    if (run == nullptr && !rules_.runRequired) {
        for (int g = 2; g <= 11; ++g) config_.positions.push_back(g);
        return;
    }
    if (run == nullptr) fail(0, "[run] total_time_s", "is missing; give the time of flow in seconds in [run]");
    const toml::node* total = run->get("total_time_s");
    if (total == nullptr) fail(0, "[run] total_time_s", "is missing; give the time of flow in seconds");
    config_.totalTime = number(*total, "[run] total_time_s", Range::positive);
    config_.base.totalTime = config_.totalTime;
    bool tuned = false, gridTuned = false;
    for (const auto& [key, node] : inFileOrder(*run)) {
        const std::string name = label("run", key);
        if (key == "total_time_s") continue;
        const RunKey* entry = runKeyNamed(key);
        if (entry == nullptr) fail(lineOf(*node), name, "is not a key of [run]; check its spelling or remove it");
        readRunKey(*entry, *node, name);
        tuned = tuned || entry->tunes == Tunes::coupling;
        gridTuned = gridTuned || entry->tunes == Tunes::grid;
    }
    if (tuned && !config_.coupling.automatic) {
        const toml::node* node = run->get("coupling_tolerance") != nullptr ? run->get("coupling_tolerance") : run->get("max_coupling_steps");
        fail(lineOf(*node), run->get("coupling_tolerance") != nullptr ? "[run] coupling_tolerance" : "[run] max_coupling_steps",
             "applies only with coupling_steps = \"auto\"; remove it or set coupling_steps = \"auto\"");
    }
    if (gridTuned && !config_.grid.automatic) {
        const char* key = run->get("grid_tolerance") != nullptr ? "grid_tolerance" : "max_grid_points";
        fail(lineOf(*run->get(key)), std::string("[run] ") + key,
             "applies only with grid_points = \"auto\"; remove it or set grid_points = \"auto\"");
    }
    if (config_.arithmetic == Arithmetic::fast && config_.engine == Engine::ida)
        fail(lineOf(*run->get("arithmetic")), "[run] arithmetic",
             "\"fast\" applies to the exact engine only; remove it or set engine = \"exact\"");
    if (config_.positions.empty())
        for (int g = 2; g <= 11; ++g) config_.positions.push_back(g);
}

void Reader::readRunKey(const RunKey& entry, const toml::node& node, const std::string& name) {
    switch (entry.kind) {
    case RunKeyKind::number: entry.number(config_) = number(node, name, entry.range); return;
    case RunKeyKind::whole: entry.whole(config_) = wholeOf(entry, node, name); return;
    case RunKeyKind::autoOrWhole:
        if (const auto* s = node.as_string()) {
            if (s->get() != "auto")
                fail(lineOf(node), name, "\"" + visibleText(s->get(), 40) + "\" is not allowed; " + std::string(entry.textAdvice));
            entry.automatic(config_) = true;
        } else if (node.is_integer()) {
            const std::int32_t n = wholeOf(entry, node, name);
            entry.automatic(config_) = false;
            entry.whole(config_) = n;
        } else {
            fail(lineOf(node), name, "is " + std::string(typeName(node)) + "; " + std::string(entry.typeAdvice));
        }
        return;
    case RunKeyKind::choice: {
        const std::string advice = "give \"" + std::string(entry.choices[0]) + "\" or \"" + std::string(entry.choices[1]) + "\"";
        const std::string chosen = text(node, name, advice);
        const auto at = std::find(entry.choices.begin(), entry.choices.end(), chosen);
        if (at == entry.choices.end()) fail(lineOf(node), name, "\"" + visibleText(chosen, 40) + "\" is not allowed; " + advice);
        entry.choose(config_, static_cast<std::size_t>(at - entry.choices.begin()));
        return;
    }
    case RunKeyKind::times:
        config_.times = numberList(node, name, Range::nonNegative);
        for (std::size_t k = 0; k < config_.times->size(); ++k)
            if ((*config_.times)[k] > config_.totalTime)
                fail(lineOf(node), name,
                     "value " + std::to_string(k + 1) + " (" + roundTripNumber((*config_.times)[k]) +
                         " s) lies beyond the total time of " + roundTripNumber(config_.totalTime) +
                         " s; give times up to total_time_s");
        return;
    case RunKeyKind::positions: {
        const std::vector<double> xs = numberList(node, name, Range::nonNegative);
        for (std::size_t k = 0; k < xs.size(); ++k) {
            const std::optional<int> g = gridPointAt(xs[k]);
            if (!g)
                fail(lineOf(node), name,
                     "value " + std::to_string(k + 1) + " (" + roundTripNumber(xs[k]) +
                         ") is not on the grid; give positions x* of 0, 0.1, 0.2 ... 1");
            config_.positions.push_back(*g);
        }
        return;
    }
    }
}

std::int32_t Reader::wholeOf(const RunKey& entry, const toml::node& node, const std::string& name) const {
    const std::int64_t n = integer(node, name, entry.least, entry.most);
    if (!entry.notAGrid.empty() && !isModelGrid(static_cast<std::int32_t>(n)))
        fail(lineOf(node), name, std::to_string(n) + std::string(entry.notAGrid));
    return static_cast<std::int32_t>(n);
}

void Reader::checkTimeStepping() {
    // What the dialogue refuses, a config is refused for too: a run whose time steps do not fit
    // the step counter (a total time of 1e300 s, or a viscosity so small that the cells settle in
    // no time), and a chamber whose landing search would not end.
    const double stepSeconds = outputStepSeconds(config_.base, dialogueOutputStep);
    if (timeStepCountOf(config_.base, dialogueOutputStep) >= std::numeric_limits<std::int32_t>::max()) {
        const std::string what = roundTripNumber(config_.totalTime) + " s in time steps of " + roundTripNumber(stepSeconds) +
                                 " s makes more than " + std::to_string(std::numeric_limits<std::int32_t>::max() - 1) + " steps";
        if (!(stepSeconds > 0.0) || !std::isfinite(stepSeconds))
            fail(0, "[run] total_time_s",
                 what + "; no total time can help: check the chamber's height, densities and viscosity");
        fail(0, "[run] total_time_s",
             what + "; give a shorter time, or check the chamber's densities and viscosity (a time step lasts as long as "
                    "a cell takes to settle through the chamber's height)");
    }
    if (const auto problem = checkLandingSearch(config_.base.chamber)) {
        const double steps = problem->landingSearchSteps;
        fail(0, "[chamber]",
             "the landing of settling cells cannot be computed: the search for the inlet heights climbs the chamber in "
             "steps of a thousandth of the cell radius and " +
                 (std::isfinite(steps) ? "would take " + roundTripNumber(steps) + " steps" : std::string("would never end")) +
                 "; check half_height_inch, cell_radius_um and microvilli_length_um");
    }
    if (config_.times) return;
    if (timeStepCountOf(config_.base, dialogueOutputStep) >= 10) return;
    fail(0, "[run] total_time_s",
         roundTripNumber(config_.totalTime) + " s is too short for the ten recorded times of the dialogue; give at least " +
             roundTripNumber(smallestTotalTimeForTenSteps(config_.base, dialogueOutputStep)) + " s, or list times_s");
}

void Reader::flatten(ExtraTable& extra, const std::string& prefix, const toml::node& node) const {
    const std::string name = "[" + extra.name + "] " + prefix;
    if (const auto* table = node.as_table()) {
        for (const auto& [key, child] : inFileOrder(*table)) flatten(extra, prefix.empty() ? key : prefix + "." + key, *child);
        return;
    }
    ExtraValue value;
    value.line = lineOf(node);
    if (const auto* b = node.as_boolean()) {
        value.value = b->get();
    } else if (const auto* i = node.as_integer()) {
        value.value = i->get();
    } else if (const auto* f = node.as_floating_point()) {
        value.value = f->get();
    } else if (const auto* s = node.as_string()) {
        value.value = s->get();
    } else if (const auto* list = node.as_array()) {
        if (!list->empty() && list->is_array_of_tables()) {
            for (std::size_t k = 0; k < list->size(); ++k)
                flatten(extra, (prefix.empty() ? "" : prefix + ".") + std::to_string(k), *list->get(k));
            return;
        }
        if (!list->empty() && list->get(0)->is_string()) {
            std::vector<std::string> texts;
            for (std::size_t k = 0; k < list->size(); ++k) {
                const auto* s = list->get(k)->as_string();
                if (s == nullptr) fail(lineOf(node), name, "mixes texts with other values; give a list of texts");
                texts.push_back(s->get());
            }
            value.value = std::move(texts);
        } else {
            std::vector<double> numbers;
            for (std::size_t k = 0; k < list->size(); ++k) {
                const toml::node& item = *list->get(k);
                if (const auto* i = item.as_integer()) {
                    numbers.push_back(static_cast<double>(i->get()));
                } else if (const auto* f = item.as_floating_point()) {
                    numbers.push_back(f->get());
                } else {
                    fail(lineOf(node), name, "holds " + std::string(typeName(item)) + "; give a list of numbers or of texts");
                }
            }
            mixedCommasInList(*list, name);
            value.value = std::move(numbers);
        }
    } else {
        fail(lineOf(node), name, "is " + std::string(typeName(node)) + ", which this table does not take");
    }
    extra.entries.emplace(prefix, std::move(value));
}

void Reader::readExtra(const std::string& name, const toml::table& table) {
    ExtraTable extra;
    extra.name = name;
    extra.fileName = file_;
    extra.line = lineOf(table);
    flatten(extra, "", table);
    config_.extras.emplace(name, std::move(extra));
}

// A line that TOML refuses because its value has a decimal comma ("theta_cc = 0,002") is refused
// with the advice of every reader of numbers here, under the key it gives.
void Reader::decimalCommaOnLine(std::string_view text, int line) const {
    std::string table, content;
    std::istringstream lines{std::string(text)};
    for (int n = 1; n <= line && std::getline(lines, content); ++n) {
        const std::size_t start = content.find_first_not_of(" \t");
        if (n < line && start != std::string::npos && content[start] == '[')
            table = content.substr(start + 1, content.find(']', start) - start - 1);
    }
    const std::size_t equals = content.find('=');
    if (equals == std::string::npos) return;
    const std::size_t keyStart = content.find_first_not_of(" \t"), keyEnd = content.find_last_not_of(" \t", equals - 1);
    const std::size_t valueStart = content.find_first_not_of(" \t", equals + 1);
    if (keyStart >= equals || valueStart == std::string::npos) return;
    const std::string value = content.substr(valueStart, content.find_first_of(" \t\r#", valueStart) - valueStart);
    if (const auto pointed = withDecimalPoint(value))
        fail(line, label(visibleText(table, 40), visibleText(content.substr(keyStart, keyEnd - keyStart + 1), 40)),
             decimalCommaAdvice(value, *pointed));
}

RunConfig Reader::read(std::string_view text) {
    checkNesting(text, file_);
    toml::table document;
    try {
        document = toml::parse(text, file_);
    } catch (const toml::parse_error& error) {
        const int line = static_cast<int>(error.source().begin.line);
        decimalCommaOnLine(text, line);
        fail(line, "", "is not valid TOML: " + std::string(error.description()));
    }
    commas_ = ListCommas(text);
    config_.fileName = file_;
    config_.baseValues.fill(std::numeric_limits<double>::quiet_NaN());

    const toml::table *chamber = nullptr, *flow = nullptr, *rates = nullptr, *run = nullptr, *sweep = nullptr;
    const toml::node* dataFile = nullptr;
    for (const auto& [key, node] : inFileOrder(document)) {
        if (key == "data_file") {
            dataFile = node;
        } else if (key == "chamber") {
            chamber = &tableNode(*node, key);
        } else if (key == "flow") {
            flow = &tableNode(*node, key);
        } else if (key == "rates") {
            rates = &tableNode(*node, key);
        } else if (key == "run") {
            run = &tableNode(*node, key);
        } else if (key == "sweep") {
            if (!rules_.sweepAllowed) fail(lineOf(*node), "[sweep]", rules_.sweepRefusal);
            sweep = &tableNode(*node, key);
        } else if (std::find(rules_.extraTables.begin(), rules_.extraTables.end(), key) != rules_.extraTables.end()) {
            if (const auto* list = node->as_array(); list != nullptr && list->is_array_of_tables()) {
                ExtraTable extra;
                extra.name = key;
                extra.fileName = file_;
                extra.line = lineOf(*node);
                flatten(extra, "", *node);
                config_.extras.emplace(key, std::move(extra));
                continue;
            }
            readExtra(key, tableNode(*node, key));
        } else {
            fail(lineOf(*node), node->is_table() ? "[" + key + "]" : key,
                 "is not a part of a run config; check its spelling or remove it");
        }
    }

    readChamber(chamber, dataFile);
    readParameters(flow, rates);
    if (sweep != nullptr) readSweep(*sweep);
    readRun(run);

    // Every parameter needs a value, except transmigration (none when left out) and what the rules
    // let the program fill in.
    for (int k = 0; k < runParameterCount; ++k) {
        const auto p = static_cast<RunParameter>(k);
        if (!std::isnan(config_.baseValue(p)) || p == RunParameter::transmigrationTime) continue;
        if (std::find(rules_.omittableKeys.begin(), rules_.omittableKeys.end(), keyOf(p)) != rules_.omittableKeys.end())
            continue;
        fail(0, label(tableOf(p), keyOf(p)),
             rules_.sweepAllowed ? "is missing; give it in [" + std::string(tableOf(p)) + "] or vary it in [sweep]"
                                 : "is missing; give it in [" + std::string(tableOf(p)) + "]");
    }

    Conditions& c = config_.base;
    c.rates.hasTransmigration = false;
    for (int k = 0; k < runParameterCount; ++k) {
        const auto p = static_cast<RunParameter>(k);
        if (!std::isnan(config_.baseValue(p)) || p != RunParameter::transmigrationTime) setRunParameter(c, p, config_.baseValue(p));
    }
    deriveQuantities(c);
    if (run != nullptr || rules_.runRequired) checkTimeStepping();
    return std::move(config_);
}

} // namespace

RunConfig readRunConfig(std::string_view tomlText, std::string_view fileName, const ConfigRules& rules) {
    return Reader(fileName, rules).read(tomlText);
}

RunConfig readRunConfigFile(const std::string& path, const ConfigRules& rules) {
    std::string text, reason;
    switch (readBounded(path, configFileLimit, text, reason)) {
    case FileRead::read: break;
    case FileRead::notAFile: throw ConfigError(path, 0, "", "cannot be read: it " + reason + "; give the path of a run config file");
    case FileRead::cannotOpen: throw ConfigError(path, 0, "", "cannot be read; give the path of a readable run config");
    case FileRead::folder: throw ConfigError(path, 0, "", "cannot be read: it is a folder; give the path of a run config file");
    case FileRead::tooLarge:
        throw ConfigError(path, 0, "", "cannot be read: it is larger than 16 MiB, which no run config is; give the path of a run config file");
    case FileRead::failed: throw ConfigError(path, 0, "", "cannot be read to its end; check the file");
    }
    return readRunConfig(text, path, rules);
}

std::vector<std::int32_t> dialogueRecordedSteps(const Conditions& conditions) {
    const std::int32_t interval = timeStepCountOf(conditions, dialogueOutputStep) / 10;
    std::vector<std::int32_t> steps;
    if (interval == 0) return steps;
    for (std::int32_t j = 1; j <= 10; ++j) steps.push_back(j * interval);
    return steps;
}

double timeAtStepEnd(const Conditions& conditions, std::int32_t step) {
    const double twiceSteps = static_cast<double>(2 * step);
    return ((twiceSteps * conditions.chamber.halfHeight) / conditions.derived.settlingVelocity) * dialogueOutputStep;
}

} // namespace flowchamber
