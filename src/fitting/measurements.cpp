/*
 * Reads a table of measured cell densities or counts into a MeasurementSet, and refuses bad input
 * with a message that names the line and, where it can, the column. The first line that is neither
 * blank nor a comment is the header; it fixes the separator, the place of each column and the
 * weighting, and the data lines are read by that layout. Checks made on the header are relied on
 * later, when a row looks up its columns or uses the chamber. Rows with equal flow settings share
 * one entry in the set's conditions. The first fault ends the reading with a MeasurementError, so
 * a returned set is complete and has at least one row.
 */
#include <flowchamber/fitting/measurements.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <flowchamber/fitting/fit_error.hpp>
#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/runconfig/run_config.hpp>
#include <flowchamber/textio/input_file.hpp>
#include <flowchamber/textio/number_reader.hpp>
#include <flowchamber/model/number_text.hpp>

namespace flowchamber::fit {

namespace {

// flow0, flow1 and flow2 must stay next to each other and in the order of FlowVariable, because
// the row loop finds a flow variable's column by adding its index to flow0.
enum class Column { time, position, state, density, sd, count, area, replicate, flow0, flow1, flow2, flowRate };

struct KnownColumn {
    std::string_view name;
    Column column;
};

// The one place where header names and columns meet: the header search, the duplicate check and
// the messages all read it. Names must match exactly, capitals included. Every Column needs an
// entry, since knownColumnName dereferences its search result without a test for the end.
const std::array<KnownColumn, 12> knownColumns = {{
    {"time_s", Column::time},
    {"x_star", Column::position},
    {"state", Column::state},
    {"density_cells_per_cm2", Column::density},
    {"sd_cells_per_cm2", Column::sd},
    {"count", Column::count},
    {"area_mm2", Column::area},
    {"replicate", Column::replicate},
    {keyOf(FlowVariable::shearStress), Column::flow0},
    {keyOf(FlowVariable::rollingVelocity), Column::flow1},
    {keyOf(FlowVariable::inletConcentration), Column::flow2},
    {flowRateKey, Column::flowRate},
}};

std::string knownColumnList() {
    std::string list;
    for (const KnownColumn& k : knownColumns) list += (list.empty() ? "" : ", ") + std::string(k.name);
    return list;
}

// Stripping '\r' as well lets files with Windows line ends read like others. The result is a view
// into `text` and must not outlive it.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Shows a field as the user wrote it, control characters by their code, and not too long.
std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 40)) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 letters, would
        // otherwise be negative, fall below 0x20 and be printed as codes. A tab comes out as \x09.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += code;
        } else {
            out += c;
        }
    }
    return out + (text.size() > 40 ? "..." : "");
}

std::string quotedField(std::string_view text) { return "\"" + shown(text) + "\""; }

// Fields separated by `separator` (a comma, or ';' in files saved so); a field in double quotes may
// hold the separator, and "" stands for one quote. Returns false when a quote is left open.
bool splitFields(std::string_view line, std::vector<std::string>& fields, char separator = ',') {
    // The line a,"b,c", gives three fields: a, then b,c and then an empty one. Blanks around a
    // field are trimmed after the quotes are gone, so blanks at the ends of a quoted field are
    // lost too.
    fields.clear();
    std::string field;
    bool inQuotes = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (inQuotes) {
            // Has to be tested before the closing quote, or the first of two quotes would end the
            // field: "a""b" is read as a"b.
            if (c == '"' && k + 1 < line.size() && line[k + 1] == '"') {
                field += '"';
                ++k;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == separator) {
            fields.emplace_back(trimmed(field));
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no separator after it. A line therefore has one field more than it has
    // separators outside quotes, and an empty line has one empty field.
    fields.emplace_back(trimmed(field));
    return !inQuotes;
}

// A line of a measurements file, up to `limit` characters: a file without line ends (a device
// such as /dev/zero, or binary data) is refused rather than read into memory for ever. False at
// the end of the file; `tooLong` when the line goes on past the limit.
constexpr std::size_t longestLine = 1 << 20;
// A last line without a line end is still returned as a line; the call after it finds nothing and
// returns false. An empty line in the middle of the file returns true with `line` empty.
bool readLine(std::istream& in, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf& buffer = *in.rdbuf();
    for (;;) {
        // Kept as an int so that the byte 0xFF can be told from the end of the file.
        const int c = buffer.sbumpc();
        if (c == std::char_traits<char>::eof()) {
            if (line.empty()) {
                in.setstate(std::ios::eofbit);
                return false;
            }
            return true;
        }
        if (c == '\n') return true;
        // Tested before the character is added, so `line` holds at most 1,048,576 characters. The
        // character just taken is dropped, which does no harm because the caller gives up on a
        // line that is too long.
        if (line.size() == longestLine) {
            tooLong = true;
            return true;
        }
        line += static_cast<char>(c);
    }
}

// A line of nothing but separators and blanks, as spreadsheets write for an empty row.
bool onlySeparators(std::string_view content, char separator) {
    return content.find_first_not_of(std::string(" \t\r") + separator) == std::string_view::npos;
}

std::string knownColumnName(Column c) {
    return std::string(std::find_if(std::begin(knownColumns), std::end(knownColumns),
                                    [&](const KnownColumn& k) { return k.column == c; })
                           ->name);
}

// Reads and refuses the fields of one line. It keeps a reference to the source name, so that
// string must outlive it.
class RowReader {
public:
    RowReader(const std::string& source, std::size_t line) : source_(source), line_(line) {}

    // `column` counts from 0 as in the field vector, and the message counts from 1. Because this
    // does not return, code after a failed check can use the value without a further test.
    [[noreturn]] void refuse(std::size_t column, std::string_view name, const std::string& problem) const {
        // The name is the header's own word when the column is unknown: shown, not echoed.
        throw MeasurementError(source_ + " line " + std::to_string(line_) + ", column " + std::to_string(column + 1) +
                               " (" + shown(name) + "): " + problem);
    }

    double number(const std::vector<std::string>& fields, std::size_t column, std::string_view name) const {
        const std::string& text = fields[column];
        if (text.empty()) refuse(column, name, "the value is missing; give a number");
        double value = 0.0;
        const char* end = text.data() + text.size();
        // from_chars ignores the locale, so the decimal mark is a point on every machine. It
        // accepts neither leading blanks nor a plus sign, and it stops at the first character that
        // does not fit: for 12abc `stop` is short of `end`, and the field is refused.
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (error != std::errc() || stop != end) {
            if (const auto pointed = withDecimalPoint(text)) refuse(column, name, decimalCommaAdvice(text, *pointed));
            refuse(column, name, quotedField(text) + " is not a number; give a number such as 12 or 0.5");
        }
        // from_chars also accepts the words inf and nan, which get past the test above.
        if (!std::isfinite(value)) refuse(column, name, quotedField(text) + " is not a finite number; give the value measured, or leave the row out");
        return value;
    }

private:
    const std::string& source_;
    std::size_t line_;
};

std::string lowered(std::string_view text) {
    std::string lower(text);
    // tolower is undefined for negative values other than EOF, so each character goes in as an
    // unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

std::optional<CellState> stateNamed(std::string_view text) { return cellStateNamed(lowered(text)); }

// A measurement's messages name its values to 6 significant digits, as a measurements file is
// usually written.
std::string shortNumber(double value) { return flowchamber::shortNumber(value, 6); }

} // namespace

// Weighting::equal leaves the switch to reach the text at the end, which also gives a value
// outside the enum something to return.
std::string_view describe(Weighting weighting) {
    switch (weighting) {
    case Weighting::givenSd:
        return "each residual divided by its sd_cells_per_cm2";
    case Weighting::countingError:
        return "counting error: sd = sqrt(count) / area (sqrt(1) / area for a count of 0)";
    case Weighting::equal: break;
    }
    return "equal weights (no sd or counts given): the scatter is estimated from the residuals, "
           "so standard errors and intervals are scaled by the reduced chi-square";
}

// The order is fixed by the list here, not by the rows, and each state appears at most once. Bound
// rows are skipped because they carry `rolling` in their state field only as a filler.
std::vector<CellState> MeasurementSet::statesMeasured() const {
    std::vector<CellState> states;
    for (const CellState s : {CellState::rolling, CellState::adherent, CellState::transmigrated})
        if (std::any_of(rows.begin(), rows.end(), [&](const Measurement& m) { return !m.bound && m.state == s; }))
            states.push_back(s);
    return states;
}

// Bound comes last, after the single states, and appears only when some row measured it.
std::vector<MeasuredState> MeasurementSet::measuredStates() const {
    std::vector<MeasuredState> states;
    for (const CellState s : statesMeasured()) states.push_back(measuredStateOf(s));
    if (std::any_of(rows.begin(), rows.end(), [](const Measurement& m) { return m.bound; }))
        states.push_back(MeasuredState::bound);
    return states;
}

// The flag has to be looked at first, since a bound row's own state says rolling.
MeasuredState measuredStateOf(const Measurement& m) { return m.bound ? MeasuredState::bound : measuredStateOf(m.state); }

namespace {

// Each measurement costs a forward-model residual per evaluation; ten million are far beyond what
// a fit of a few rate constants needs, and this bound keeps memory bounded on any input.
constexpr std::size_t mostMeasurements = 10'000'000;

} // namespace

// Works line by line: skip blanks and comments, take the header once, then check each row and
// append it. `source` is used only to name the input in messages and notes, and in the returned
// set.
MeasurementSet readMeasurements(std::istream& in, const std::string& source, const MeasurementRules& rules) {
    MeasurementSet set;
    set.source = source;
    std::string line;
    // Counts every line read, comments and blank ones included, so that the number in a message is
    // the one an editor shows.
    std::size_t lineNumber = 0;
    std::vector<std::string> fields;
    std::map<Column, std::size_t> at; // column of each known name
    std::vector<std::size_t> extraAt;  // columns passed on
    bool headerRead = false;
    char separator = ',';
    std::size_t fieldCount = 0;
    // Maps each distinct set of flow values to its place in set.conditions. Values are compared
    // exactly, so 0.5 and 0.5000001 make two conditions.
    std::map<FlowSettings, std::size_t> conditionIndex;

    // Captures lineNumber by reference, so the message names the line being read at the time of
    // the call.
    const auto refuseLine = [&](const std::string& problem) -> void {
        throw MeasurementError(source + " line " + std::to_string(lineNumber) + ": " + problem);
    };

    bool tooLong = false;
    while (readLine(in, line, tooLong)) {
        ++lineNumber;
        if (tooLong) refuseLine("the line is longer than 1 MiB; give one measured value a line (is this a measurements file?)");
        std::string_view text = line;
        // A UTF-8 byte order mark, which some programs write at the start of a file. Left in place
        // it would become part of the first column's name, and time_s would not be recognised.
        if (lineNumber == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        const std::string_view content = trimmed(text);
        if (content.empty() || content.front() == '#') continue;
        // Comes before the field count is checked, so an empty spreadsheet row is skipped even
        // when it has fewer separators than the header.
        if (headerRead && onlySeparators(content, separator)) continue;
        if (!headerRead) {
            // A file saved with ';' between its fields (as spreadsheets do where the decimal mark is a
            // comma): read as such when its header names the columns that way. A decimal comma in a
            // number is then not read as a number, and refused where it stands.
            std::vector<std::string> bySemicolon;
            // A semicolon alone is not enough: the split must also give at least one known name. A
            // header separated by commas that has a ';' inside some unknown name is thus still
            // read by commas.
            if (content.find(';') != std::string_view::npos && splitFields(text, bySemicolon, ';') &&
                std::any_of(bySemicolon.begin(), bySemicolon.end(), [](const std::string& name) {
                    return std::any_of(std::begin(knownColumns), std::end(knownColumns),
                                       [&](const KnownColumn& k) { return k.name == name; });
                })) {
                separator = ';';
                set.notes.push_back(source + " separates its fields by ';' and is read so; numbers need a decimal point");
            }
        }
        if (!splitFields(text, fields, separator)) refuseLine("a quoted field is not closed; end it with \"");

        if (!headerRead) {
            // The header. Columns the fit does not know are kept and passed on to the output; a
            // column without a name (a trailing separator) is left out.
            headerRead = true;
            // Includes the unknown and the nameless columns, since every data line must have a
            // field for them too.
            fieldCount = fields.size();
            std::string unknown;
            for (std::size_t c = 0; c < fields.size(); ++c) {
                const auto known = std::find_if(std::begin(knownColumns), std::end(knownColumns),
                                                [&](const KnownColumn& k) { return k.name == fields[c]; });
                if (known == std::end(knownColumns)) {
                    if (fields[c].empty()) continue;
                    // extraAt and set.extraColumns grow together, so that entry i of a row's
                    // `extra` belongs to name i of extraColumns.
                    extraAt.push_back(c);
                    set.extraColumns.push_back(fields[c]);
                    unknown += std::string(unknown.empty() ? "" : ", ") + "column " + std::to_string(c + 1) + " " +
                               quotedField(fields[c]);
                    continue;
                }
                // Only known columns are held to one appearance; an unknown name may occur twice,
                // and both are passed on.
                if (at.count(known->column))
                    RowReader(source, lineNumber).refuse(c, fields[c], "this column appears twice; keep one");
                at[known->column] = c;
            }
            // A misspelt column is passed on like any other; when a needed one is missing, the
            // message names the columns the fit did not know.
            const std::string notKnown =
                unknown.empty() ? std::string()
                                : " (" + unknown + (extraAt.size() == 1 ? " is" : " are") +
                                      " not among the fit's columns " + knownColumnList() + ")";
            const bool hasDensity = at.count(Column::density) != 0;
            const bool hasCount = at.count(Column::count) != 0;
            const bool hasArea = at.count(Column::area) != 0;
            std::string missing;
            for (const Column c : {Column::time, Column::position, Column::state})
                if (!at.count(c)) missing += std::string(missing.empty() ? "" : ", ") + knownColumnName(c);
            if (!missing.empty())
                refuseLine("the header lacks the column(s) " + missing +
                           "; the header must name time_s, x_star, state and density_cells_per_cm2 (or count and "
                           "area_mm2)" + notKnown);
            // From here on the header has either a density or a count with its area. The row code
            // relies on this when it takes the count branch without looking for the two columns
            // again.
            if (hasDensity && (hasCount || hasArea))
                refuseLine("the header names density_cells_per_cm2 and count/area_mm2; give the density or the count "
                           "with its area, not both");
            if (!hasDensity && !(hasCount && hasArea))
                refuseLine(hasCount || hasArea
                               ? std::string("count needs area_mm2 beside it (and area_mm2 needs count)")
                               : std::string("the header lacks the column density_cells_per_cm2 (or count and "
                                             "area_mm2)") + notKnown);
            if (at.count(Column::flowRate)) {
                if (at.count(Column::flow0))
                    refuseLine("the header names shear_stress_dyn_per_cm2 and flow_rate_ml_per_min; give the wall shear "
                               "stress or the pump's flow rate, not both");
                // Checked once here, because the rows dereference rules.chamber when they convert
                // a flow rate.
                if (!rules.chamber)
                    refuseLine("flow_rate_ml_per_min needs the chamber to turn it into a shear stress, and none is given "
                               "here; give shear_stress_dyn_per_cm2 instead");
                // Passed on as it stands, beside the shear stress it makes.
                extraAt.push_back(at.at(Column::flowRate));
                set.extraColumns.emplace_back(flowRateKey);
            }
            // A given sd takes precedence over the counting error, in step with the rows, where
            // the sd column overwrites the sd made from the count.
            set.weighting = at.count(Column::sd) ? Weighting::givenSd
                            : hasCount           ? Weighting::countingError
                                                 : Weighting::equal;
            // The header line ends here; what follows in the loop handles data lines only.
            continue;
        }

        const RowReader row(source, lineNumber);
        // Numbers written with decimal commas in a file separated by commas split into more fields.
        if (fields.size() != fieldCount)
            refuseLine("this line has " + std::to_string(fields.size()) + " fields, the header " +
                       std::to_string(fieldCount) + "; every line needs one field per column" +
                       (separator == ',' && fields.size() > fieldCount
                            ? " (a number with a decimal comma, 0,5, is two fields here; write 0.5)"
                            : ""));
        Measurement m;
        m.line = lineNumber;
        // at() throws std::out_of_range for a column the header did not name, so this is for
        // columns the header check requires or at.count has found.
        const auto column = [&](Column c) { return at.at(c); };
        const auto numberOf = [&](Column c, std::string_view name) { return row.number(fields, column(c), name); };

        m.time = numberOf(Column::time, "time_s");
        if (m.time < 0.0) row.refuse(column(Column::time), "time_s", "a time of flow below 0 s; give the time since the flow started");
        // The small allowance lets a time at the very end of the run pass despite rounding: for a
        // run of 3600 s it is 3.6e-9 s.
        if (rules.totalTime && m.time > *rules.totalTime * (1.0 + 1e-12))
            row.refuse(column(Column::time), "time_s",
                       shortNumber(m.time) + " s is beyond the run's total_time_s of " + shortNumber(*rules.totalTime) +
                           " s; lengthen the run or leave the row out");

        m.position = numberOf(Column::position, "x_star");
        const std::optional<int> gridPoint = gridPointAt(m.position);
        if (!gridPoint)
            row.refuse(column(Column::position), "x_star",
                       shortNumber(m.position) +
                           " is not one of the model's grid points 0, 0.1, ..., 1 (x* = distance from the inlet "
                           "over the chamber length); give the nearest one");
        m.gridPoint = *gridPoint;
        // Grid points count from 1, so the inlet at x* = 0 is point 1.
        if (m.gridPoint == 1)
            row.refuse(column(Column::position), "x_star",
                       "x* = 0 is the inlet, where the model holds no cells whatever the constants, so a value there "
                       "tells the fit nothing; leave the row out or give the position it was measured at (0.1 ... 1)");

        const std::string& stateText = fields[column(Column::state)];
        // The single states are tried first, and only a name that is none of them is compared with
        // the bound state's name. Capitals do not matter.
        m.bound = stateNamed(stateText) == std::nullopt && lowered(stateText) == boundStateName;
        // A bound row is stored as rolling, so code that uses m.state has to look at m.bound
        // first. The filler also lets the row pass the transmigration check below.
        const std::optional<CellState> state = m.bound ? CellState::rolling : stateNamed(stateText);
        if (!state)
            row.refuse(column(Column::state), "state",
                       "unknown state " + quotedField(stateText) +
                           "; use rolling, adherent, transmigrated or bound (rolling and adherent cells together)");
        if (*state == CellState::transmigrated && !rules.transmigration)
            row.refuse(column(Column::state), "state",
                       "transmigrated cells were measured, but the run has no transmigration; set the "
                       "transmigration time in the run or leave these rows out");
        m.state = *state;

        if (at.count(Column::density)) {
            m.density = numberOf(Column::density, "density_cells_per_cm2");
            if (m.density < 0.0)
                row.refuse(column(Column::density), "density_cells_per_cm2",
                           "a negative density; give the cells per cm^2 as measured, 0 or more");
        } else {
            const double count = numberOf(Column::count, "count");
            if (count < 0.0) row.refuse(column(Column::count), "count", "a negative count; give the cells counted, 0 or more");
            // Beyond 2^53 whole numbers are no longer held exactly, and no field of view holds so many.
            if (count > 9.007199254740992e15)
                row.refuse(column(Column::count), "count",
                           shortNumber(count) + " cells are more than any field of view holds; check the column, or "
                           "give the density as density_cells_per_cm2");
            // Counts are held as doubles, so a value such as 12.5 would get through as a number;
            // the Poisson likelihood needs whole counts.
            if (count != std::floor(count))
                row.refuse(column(Column::count), "count",
                           shortNumber(count) + " is not a whole number of cells; give counts as counted, or an "
                           "averaged count as density_cells_per_cm2 (the mean count / area) with its sd_cells_per_cm2");
            const double area = numberOf(Column::area, "area_mm2");
            if (!(area > 0.0)) row.refuse(column(Column::area), "area_mm2",
                                           "the area must be above 0 mm^2; give the area of the field of view counted");
            // 1 cm^2 is 100 mm^2. For 25 cells in 0.5 mm^2 the area is 0.005 cm^2, the density
            // 5000 cells/cm^2 and the sd 5 / 0.005 = 1000.
            const double areaCm2 = area / 100.0;
            m.count = count;
            m.area = areaCm2;
            m.density = count / areaCm2;
            // Poisson counting error; a field without cells still carries the error of one.
            m.sd = std::sqrt(std::max(count, 1.0)) / areaCm2;
            // A positive area can still be so small that the division overflows, or that the area
            // in cm^2 rounds to 0.
            if (!std::isfinite(m.density) || !std::isfinite(m.sd))
                row.refuse(column(Column::area), "area_mm2",
                           "count / area gives a density beyond the range of numbers; check the count and the area");
        }
        // Must follow the count branch, so that a given sd replaces the one derived from the
        // count.
        if (at.count(Column::sd)) {
            m.sd = numberOf(Column::sd, "sd_cells_per_cm2");
            if (!(m.sd > 0.0)) row.refuse(column(Column::sd), "sd_cells_per_cm2",
                                            "the sd must be above 0; give the standard deviation of this value in cells/cm^2");
        }
        if (at.count(Column::replicate)) m.replicate = fields[column(Column::replicate)];
        for (const std::size_t c : extraAt) m.extra.push_back(fields[c]);

        // Starts at zero. A given value has to be above 0, so a 0 left here means that the file
        // does not name that setting.
        FlowSettings flow{};
        for (int v = 0; v < flowVariableCount; ++v) {
            const Column c = static_cast<Column>(static_cast<int>(Column::flow0) + v);
            if (!at.count(c)) continue;
            const std::string_view name = columnOf(static_cast<FlowVariable>(v));
            const double value = numberOf(c, name);
            if (!(value > 0.0))
                row.refuse(column(c), name, "the value must be above 0; give the flow this row was measured at");
            flow[static_cast<std::size_t>(v)] = value;
        }
        if (at.count(Column::flowRate)) {
            const double flowRate = numberOf(Column::flowRate, flowRateKey);
            if (!(flowRate > 0.0)) row.refuse(column(Column::flowRate), flowRateKey,
                                                "the flow rate must be above 0 ml/min; give the pump's rate for this row");
            // Goes into the shear stress slot, which is still 0: the header check refuses a file
            // that has both columns. Rows given by flow rate then group into conditions like the
            // others.
            flow[static_cast<std::size_t>(FlowVariable::shearStress)] = shearStressOfFlowRate(*rules.chamber, flowRate);
        }
        // The size before the insertion is the index the new condition will get; a known one keeps
        // its old index. Rows at 0.5, 1 and 0.5 get conditions 0, 1 and 0, in order of first
        // appearance.
        const auto [where, added] = conditionIndex.emplace(flow, set.conditions.size());
        if (added) set.conditions.push_back(flow);
        m.condition = where->second;
        // The row is moved from, so its fields, the condition included, must be set before this.
        set.rows.push_back(std::move(m));
        if (set.rows.size() > mostMeasurements)
            refuseLine("more than " + std::to_string(mostMeasurements) +
                       " measurements, more than a fit takes; fit a part of them, or average replicates");
    }
    if (in.bad()) throw MeasurementError(source + ": cannot be read: " + std::strerror(errno));
    // Without a header there are no lines to report on, so this case is told apart from a header
    // with no rows under it.
    if (!headerRead)
        throw MeasurementError(source + " line 1: no header line; the first line must name the columns time_s, "
                                        "x_star, state, density_cells_per_cm2");
    if (set.rows.empty())
        throw MeasurementError(source + " line " + std::to_string(lineNumber) +
                               ": no measurements after the header; add one line per measured value");
    return set;
}

MeasurementSet readMeasurementsFile(const std::string& path, const MeasurementRules& rules) {
    // Looked at before it is opened: opening a named pipe would wait for a writer, maybe for ever.
    const std::string notAFile = notAFileReason(path);
    if (!notAFile.empty()) throw MeasurementError(path + ": cannot be opened: it " + notAFile + "; give the measurements file");
    // Binary mode hands over the bytes as they are; '\r' at the line ends is removed later, when
    // the fields are trimmed.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw MeasurementError(path + ": cannot be opened: " + std::strerror(errno) + "; check the file name");
    // The path serves as the source name, so messages about lines and columns name the file.
    return readMeasurements(in, path, rules);
}

} // namespace flowchamber::fit
