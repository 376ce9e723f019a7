#include <flowchamber/sweepfiles/share_merge.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include <flowchamber/sweepfiles/share_resume.hpp>
#include <flowchamber/sweepfiles/sweep_csv.hpp>
#include <flowchamber/model/value_flags.hpp>
#include <fstream>
#include <flowchamber/textio/input_file.hpp>
#include <flowchamber/textio/visible_text.hpp>

namespace flowchamber {

namespace {

// A row is about 250 bytes; a line far longer than any row (a share that is one endless line,
// /dev/zero) is refused when this is reached rather than read into memory.
constexpr std::size_t longestRow = 64 * 1024;
// No share file has a size limit of its own: a merge reads it row by row in flat memory.
constexpr std::size_t noTotalLimit = std::numeric_limits<std::size_t>::max();
// flowchamber-sweep splits a sweep into at most this many shares, and a config has at most a
// billion sweep points; a first line that claims more is not one it wrote.
constexpr std::size_t mostShares = 1'000'000;
constexpr std::size_t mostPoints = 1'000'000'000;

[[noreturn]] void fail(const std::string& what) { throw MergeError(what); }

struct Share {
    std::string path;
    std::size_t number = 0, count = 0, points = 0;
    std::string fingerprint;
    // How the fast kernels that computed a share of the fast arithmetic were built; empty for an
    // exact share, and for a fast one of an earlier version, which did not record it.
    std::string kernels;
    std::unique_ptr<InputFile> in;
    long line = 2;
    std::string pending; // the next row, read ahead
    bool hasPending = false;

    void readAhead() {
        try {
            hasPending = in->readLine(pending, longestRow, noTotalLimit);
        } catch (const InputFileError& error) {
            fail(path + " " + error.what() + ", which no row of a share is (the share is damaged); compute share " +
                 std::to_string(number) + " again");
        }
        if (hasPending) ++line;
    }
};

// The share's number, count, fingerprint and sweep points from its first line; false when the line
// is not one flowchamber-sweep writes.
bool readShareLine(const std::string& first, Share& share) {
    std::istringstream words(first);
    std::string hash, program, shareWord, ofWord, configWord, sweepWord, pointsWord;
    char comma1 = 0;
    words >> hash >> program >> shareWord >> share.number >> ofWord >> share.count >> comma1 >> configWord >>
        share.fingerprint >> sweepWord >> pointsWord >> share.points;
    // The fingerprint ends with the comma that follows it.
    if (!share.fingerprint.empty() && share.fingerprint.back() == ',') share.fingerprint.pop_back();
    const std::size_t kernels = first.find(fastKernelsField);
    share.kernels = kernels == std::string::npos ? std::string() : first.substr(kernels + fastKernelsField.size());
    return words && hash == "#" && program == "flowchamber-sweep" && shareWord == "share" && ofWord == "of" &&
           comma1 == ',' && configWord == "config" && sweepWord == "sweep" && pointsWord == "points" && share.count > 0 &&
           share.number < share.count;
}

Share openShare(const std::string& path) {
    Share share;
    share.path = path;
    try {
        share.in = std::make_unique<InputFile>(path);
    } catch (const InputFileError& error) {
        fail(path + " " + error.what() + "; give the CSV files that the shares wrote");
    }
    std::string first, header;
    try {
        if (!share.in->readLine(first, longestRow, noTotalLimit)) first.clear();
        if (!share.in->readLine(header, longestRow, noTotalLimit)) header.clear();
    } catch (const InputFileError& error) {
        fail(path + " " + error.what() + ", which is no share's; give the CSV files that the shares wrote");
    }
    if (!readShareLine(first, share))
        fail(path + " line 1 is not the line \"# flowchamber-sweep share K of M, config ..., sweep points N\" "
                    "that flowchamber-sweep --task K --tasks M writes; give the shares' CSV files as written");
    if (share.count > mostShares || share.points > mostPoints)
        fail(path + " line 1 claims " + (share.count > mostShares ? "more than " + std::to_string(mostShares) + " shares"
                                                                  : "more than " + std::to_string(mostPoints) + " sweep points") +
             ", which flowchamber-sweep never writes (the share is damaged); give the shares' CSV files as written");
    if (header + "\n" != sweepCsvHeader())
        fail(path + " line 2 is not the header of a flowchamber-sweep CSV; give the shares' CSV files as written");
    share.readAhead();
    return share;
}

// The numbers of missing or repeated shares: the first ten, and how many in all.
std::string numbersOf(const std::vector<std::size_t>& numbers) {
    std::string text;
    for (std::size_t k = 0; k < numbers.size() && k < 10; ++k) text += (k == 0 ? "" : ", ") + std::to_string(numbers[k]);
    if (numbers.size() > 10) text += " ... (" + std::to_string(numbers.size()) + " in all)";
    return text;
}

bool wholeIn(std::string_view field, std::size_t& value);

// The sweep point of a row: its last field.
bool pointOf(const std::string& row, std::size_t& point) {
    const std::size_t comma = row.rfind(',');
    return comma != std::string::npos && wholeIn(std::string_view(row).substr(comma + 1), point);
}

// The rows of one sweep point are held while they are checked: a point has as many rows as its
// times and positions, never more than this.
constexpr std::size_t mostRowsPerPoint = 10'000'000;

// The fields of one row as flowchamber-sweep writes them.
constexpr std::size_t parameterFields = runParameterCount;
constexpr std::size_t timeField = parameterFields, positionField = timeField + 1, firstValueField = positionField + 1;
constexpr std::size_t couplingStepsField = firstValueField + 3, couplingChangeField = couplingStepsField + 1,
                      gridPointsField = couplingChangeField + 1, gridChangeField = gridPointsField + 1,
                      flagsField = gridChangeField + 1, pointField = flagsField + 1, fieldCount = pointField + 1;

std::vector<std::string_view> fieldsOf(std::string_view row) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = row.find(',', start);
        fields.push_back(row.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return fields;
        start = comma + 1;
    }
}

// A number as the sweep writes it: the whole field, finite.
bool numberIn(std::string_view field, double& value) {
    if (field.empty()) return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size() && std::isfinite(value);
}

bool wholeIn(std::string_view field, std::size_t& value) {
    if (field.empty() || field.size() > 19) return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size();
}

// The row's flags as a set; false when a word is not one the sweep writes.
bool flagsIn(std::string_view field, unsigned& flags) {
    const std::optional<unsigned> named = flagsOfText(field);
    flags = named.value_or(0u);
    return named.has_value();
}

// Checks the rows of one sweep point of a share: each row whole, the nine parameters the same in
// every row, the times and positions those of the other sweep points in the same order, and the
// values as the flags say (empty only when not finite or failed, below zero only when flagged
// negative). Returns an empty text when they hold, or what is wrong, naming the line.
class PointCheck {
public:
    std::string check(const Share& share, long firstLine, const std::vector<std::string>& rows, std::size_t point,
                      const std::string& referenceWhere) {
        const std::string transmigrationKey(keyOf(RunParameter::transmigrationTime));
        const std::size_t transmigrationField = static_cast<std::size_t>(RunParameter::transmigrationTime);
        std::vector<std::pair<std::string, std::string>> layout;
        double largest[3] = {0.0, 0.0, 0.0};
        std::vector<std::array<double, 3>> values(rows.size());
        std::vector<std::array<bool, 3>> present(rows.size());
        std::vector<unsigned> flags(rows.size());
        std::string parameters;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::string where = share.path + " line " + std::to_string(firstLine + static_cast<long>(r)) + ": ";
            const std::vector<std::string_view> fields = fieldsOf(rows[r]);
            if (fields.size() != fieldCount)
                return where + "the row has " + std::to_string(fields.size()) + " fields, not the " + std::to_string(fieldCount) +
                       " of the header";
            const std::string_view rowParameters = std::string_view(rows[r]).substr(0, fields[timeField].data() - rows[r].data());
            if (r == 0) parameters = rowParameters;
            else if (rowParameters != parameters)
                return where + "the parameters differ from those in the line before, within sweep point " + std::to_string(point);
            double number = 0.0;
            for (std::size_t f = 0; f < parameterFields; ++f)
                if (!numberIn(fields[f], number) && !(f == transmigrationField && fields[f].empty()))
                    return where + "the parameter " + std::string(keyOf(static_cast<RunParameter>(f))) + " is \"" +
                           visibleText(fields[f], 30) + "\", not a number";
            if (!numberIn(fields[timeField], number) || !numberIn(fields[positionField], number))
                return where + "time_s or x_star is not a number";
            layout.emplace_back(fields[timeField], fields[positionField]);
            if (!flagsIn(fields[flagsField], flags[r]))
                return where + "the flags \"" + visibleText(fields[flagsField], 40) + "\" are not those flowchamber-sweep writes";
            std::size_t steps = 0;
            if (!wholeIn(fields[couplingStepsField], steps) || steps < 1)
                return where + "coupling_steps is \"" + visibleText(fields[couplingStepsField], 30) + "\", not a whole number from 1";
            if (!fields[couplingChangeField].empty() && !numberIn(fields[couplingChangeField], number))
                return where + "coupling_change is \"" + visibleText(fields[couplingChangeField], 30) + "\", not a number";
            std::size_t gridPoints = 0;
            if (!wholeIn(fields[gridPointsField], gridPoints) || gridPoints < 11 || (gridPoints - 1) % 10 != 0)
                return where + "grid_points is \"" + visibleText(fields[gridPointsField], 30) + "\", not a grid of 11, 21, 31 ... points";
            if (!fields[gridChangeField].empty() && !numberIn(fields[gridChangeField], number))
                return where + "grid_change is \"" + visibleText(fields[gridChangeField], 30) + "\", not a number";
            const bool transmigrates = !fields[transmigrationField].empty();
            for (int kind = 0; kind < 3; ++kind) {
                const std::string_view field = fields[firstValueField + static_cast<std::size_t>(kind)];
                present[r][static_cast<std::size_t>(kind)] = !field.empty();
                if (field.empty()) continue;
                double& v = values[r][static_cast<std::size_t>(kind)];
                if (!numberIn(field, v)) return where + "the density \"" + visibleText(field, 30) + "\" is not a finite number";
                if ((flags[r] & valueFailed) != 0) return where + "a failed sweep point has a density";
                if (kind == 2 && !transmigrates)
                    return where + "a transmigrated density without " + transmigrationKey;
                largest[kind] = std::max(largest[kind], std::abs(v));
            }
            if ((flags[r] & valueFailed) == 0) {
                bool missing = !present[r][0] || !present[r][1] || (transmigrates && !present[r][2]);
                if (missing != ((flags[r] & valueNotFinite) != 0))
                    return where + (missing ? "a density is empty but the row is not flagged not_finite or failed"
                                            : "the row is flagged not_finite but its densities are numbers");
            }
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if ((flags[r] & valueFailed) != 0) continue;
            bool negative = false;
            for (int kind = 0; kind < 3; ++kind)
                if (present[r][static_cast<std::size_t>(kind)] && values[r][static_cast<std::size_t>(kind)] < -1e-6 * largest[kind])
                    negative = true;
            if (negative != ((flags[r] & valueNegative) != 0))
                return share.path + " line " + std::to_string(firstLine + static_cast<long>(r)) + ": " +
                       (negative ? "a density is below 0 but the row is not flagged negative"
                                 : "the row is flagged negative but no density is below 0");
        }
        // The rows run over the times, the positions fastest: every time has the positions of the
        // first one in the same order, so a row missing, repeated or moved shows within the point.
        std::size_t positions = 0;
        while (positions < layout.size() && layout[positions].first == layout[0].first) ++positions;
        for (std::size_t r = 0; r < layout.size(); ++r) {
            const bool sameTimeAsBlock = layout[r].first == layout[r - r % positions].first;
            const bool newTime = r % positions != 0 || r == 0 || layout[r].first != layout[r - 1].first;
            if (!sameTimeAsBlock || !newTime || layout[r].second != layout[r % positions].second)
                return share.path + " line " + std::to_string(firstLine + static_cast<long>(r)) + ": time " + layout[r].first +
                       " s at x* " + layout[r].second + " breaks the times and positions of sweep point " + std::to_string(point) +
                       " (each time with the positions " + layout[0].second + " ... " + layout[positions - 1].second +
                       "): a row is missing, repeated or out of order";
        }
        if (layout.size() % positions != 0)
            return share.path + " line " + std::to_string(firstLine + static_cast<long>(layout.size()) - 1) +
                   ": the last time of sweep point " + std::to_string(point) + " lacks positions: a row is missing";
        if (reference_.empty()) {
            reference_ = std::move(layout);
            referenceWhere_ = referenceWhere;
            return {};
        }
        if (layout.size() != reference_.size())
            return share.path + " line " + std::to_string(firstLine) + ": sweep point " + std::to_string(point) + " has " +
                   std::to_string(layout.size()) + " rows, but " + referenceWhere_ + " has " + std::to_string(reference_.size()) +
                   " (one of the two shares is damaged)";
        for (std::size_t r = 0; r < layout.size(); ++r)
            if (layout[r] != reference_[r])
                return share.path + " line " + std::to_string(firstLine + static_cast<long>(r)) + ": time " + layout[r].first +
                       " s at x* " + layout[r].second + " is not the time and position of that row in " + referenceWhere_ +
                       " (" + reference_[r].first + " s at x* " + reference_[r].second +
                       "): a row is missing, repeated or out of order (one of the two shares is damaged)";
        return {};
    }

    // Rows of each sweep point, once one has been checked; 0 before.
    std::size_t rowsPerPoint() const { return reference_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> reference_;
    std::string referenceWhere_;
};

} // namespace

namespace {

// A fingerprint's digits, and the vector path that follows them in the fast arithmetic.
std::string digitsOf(const std::string& fingerprint) { return fingerprint.substr(0, fingerprint.find('-')); }
std::string pathOf(const std::string& fingerprint) {
    const std::size_t dash = fingerprint.find('-');
    return dash == std::string::npos ? std::string() : fingerprint.substr(dash + 1);
}
std::string pathWords(const std::string& fingerprint) {
    const std::string path = pathOf(fingerprint);
    return path.empty() ? "by an earlier flowchamber-sweep, which did not record its vector path"
                        : "on the " + path + " vector path";
}
std::string kernelWords(const std::string& kernels) {
    return kernels.empty() ? "by an earlier flowchamber-sweep, which did not record how its fast kernels were built"
                           : "by fast kernels built with " + kernels;
}

} // namespace

void mergeShares(const std::vector<std::string>& paths, const std::function<void(const std::string&)>& write,
                 const MergeOptions& options) {
    if (paths.empty()) fail("--merge needs the CSV files of the shares");
    std::vector<Share> shares;
    for (const std::string& path : paths) shares.push_back(openShare(path));
    const Share& first = shares.front();
    for (const Share& s : shares) {
        if (s.count != first.count || s.points != first.points || digitsOf(s.fingerprint) != digitsOf(first.fingerprint) ||
            options.mixedFastMathPaths)
            continue;
        if (pathOf(s.fingerprint) != pathOf(first.fingerprint))
            fail(s.path + " was computed with --fast-math " + pathWords(s.fingerprint) + ", " + first.path + " " +
                 pathWords(first.fingerprint) +
                 ": their last digits differ; compute every share on processors of one vector path, or give "
                 "--mixed-fast-math to merge them all the same");
        // The fused roundings follow the compiler and its options as well as the processor.
        if (s.kernels != first.kernels)
            fail(s.path + " was computed " + kernelWords(s.kernels) + ", " + first.path + " " + kernelWords(first.kernels) +
                 ": their last digits differ; compute every share with one build of flowchamber-sweep, or give "
                 "--mixed-fast-math to merge them all the same");
    }
    for (const Share& s : shares)
        if ((options.mixedFastMathPaths ? digitsOf(s.fingerprint) != digitsOf(first.fingerprint) : s.fingerprint != first.fingerprint) ||
            s.count != first.count || s.points != first.points)
            fail(s.path + " is share " + std::to_string(s.number) + " of " + std::to_string(s.count) + " of config " +
                 s.fingerprint + ", but " + first.path + " is share " + std::to_string(first.number) + " of " +
                 std::to_string(first.count) + " of config " + first.fingerprint +
                 ": merge only the shares of one sweep (same config, engine and number of shares)");
    std::map<std::size_t, std::size_t> byNumber;
    std::vector<std::size_t> twice;
    for (std::size_t k = 0; k < shares.size(); ++k)
        if (!byNumber.emplace(shares[k].number, k).second) twice.push_back(shares[k].number);
    std::vector<std::size_t> missing;
    for (std::size_t n = 0; n < first.count; ++n)
        if (byNumber.count(n) == 0) missing.push_back(n);
    if (!twice.empty() || !missing.empty()) {
        std::string problem;
        if (!missing.empty())
            problem += "share" + std::string(missing.size() > 1 ? "s " : " ") + numbersOf(missing) + " of " +
                       std::to_string(first.count) + (missing.size() > 1 ? " are" : " is") + " missing";
        if (!twice.empty())
            problem += std::string(problem.empty() ? "" : " and ") + "share" + (twice.size() > 1 ? "s " : " ") +
                       numbersOf(twice) + (twice.size() > 1 ? " are" : " is") + " given twice";
        fail(problem + "; give each share 0 ... " + std::to_string(first.count - 1) + " once");
    }

    write(sweepCsvHeader());
    std::string text;
    std::vector<std::string> rows;
    PointCheck check;
    for (std::size_t p = 0; p < first.points; ++p) {
        Share& s = shares[byNumber.at(p % first.count)];
        std::size_t point = 0;
        rows.clear();
        const long firstLine = s.line;
        while (s.hasPending && pointOf(s.pending, point) && point == p) {
            if (rows.size() == std::min(mostRowsPerPoint, check.rowsPerPoint() == 0 ? mostRowsPerPoint : check.rowsPerPoint()))
                fail(s.path + " line " + std::to_string(s.line) + ": sweep point " + std::to_string(p) + " has more rows than " +
                     (check.rowsPerPoint() == 0 ? std::to_string(mostRowsPerPoint) + ", which no share holds"
                                                : "the " + std::to_string(check.rowsPerPoint()) + " of each sweep point before") +
                     " (the share is damaged); compute share " + std::to_string(s.number) + " again");
            rows.push_back(s.pending);
            s.readAhead();
        }
        if (rows.empty())
            fail(s.path + " line " + std::to_string(s.line + (s.hasPending ? 0 : 1)) + " should hold the rows of sweep point " +
                 std::to_string(p) + " (the share is incomplete or damaged); compute share " + std::to_string(s.number) +
                 " again");
        const std::string problem =
            check.check(s, firstLine, rows, p, "sweep point " + std::to_string(p) + " in " + s.path);
        if (!problem.empty())
            fail(problem + "; compute share " + std::to_string(s.number) + " again, or give the shares' CSV files as written");
        text.clear();
        for (const std::string& row : rows) {
            text += row;
            text += '\n';
        }
        write(text);
    }
    for (const Share& s : shares)
        if (s.hasPending)
            fail(s.path + " line " + std::to_string(s.line) + " holds a row after the last sweep point of its share; "
                          "give the shares' CSV files as written");
}

namespace {

[[noreturn]] void refuse(const std::string& what) { throw ResumeError(what); }

// Whether the file's last byte ends a line: a run stopped in the middle of a write leaves a torn
// last line, which is no row.
bool endsWithLineEnd(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0) return true;
    in.seekg(-1, std::ios::end);
    return in.get() == '\n';
}

// The first of the nine parameters, time_s and x_star where `row` differs from what the plan
// writes there, as "theta_cc = 0.003 where run.toml gives 0.002"; empty when they agree.
std::string firstDifference(std::string_view row, const std::string& expected, const std::string& configName) {
    const std::vector<std::string_view> got = fieldsOf(row);
    const std::vector<std::string_view> want = fieldsOf(std::string_view(expected).substr(0, expected.size() - 1));
    for (std::size_t f = 0; f < want.size() && f < got.size(); ++f) {
        if (got[f] == want[f]) continue;
        const std::string name = f < parameterFields ? std::string(keyOf(static_cast<RunParameter>(f)))
                                 : f == timeField    ? std::string("time_s")
                                                     : std::string("x_star");
        const auto shown = [](std::string_view v) { return v.empty() ? std::string("(empty)") : visibleText(v, 30); };
        return name + " = " + shown(got[f]) + " where " + configName + " gives " + shown(want[f]);
    }
    return {};
}

} // namespace

KeptPoints keepWholePoints(const std::string& path, const ResumePlan& plan, const std::function<void(const std::string&)>& write) {
    const std::string again = "; resume with the config, engine and share that wrote it, or run without --resume to start again";
    Share file;
    file.path = path;
    try {
        file.in = std::make_unique<InputFile>(path);
    } catch (const InputFileError& error) {
        refuse(path + " " + error.what() + "; give --out the CSV that the run to resume wrote");
    }
    const bool torn = !endsWithLineEnd(path);
    KeptPoints kept;
    // A run stopped before its first lines were whole kept nothing.
    if (std::ifstream whole(path, std::ios::binary); whole) {
        std::string start(plan.opening.size() + 1, '\0');
        whole.read(start.data(), static_cast<std::streamsize>(start.size()));
        start.resize(static_cast<std::size_t>(whole.gcount()));
        if (start.size() <= plan.opening.size() && plan.opening.compare(0, start.size(), start) == 0) return kept;
    }
    std::string first, header;
    const auto line = [&](std::string& text) {
        try {
            return file.in->readLine(text, longestRow, noTotalLimit);
        } catch (const InputFileError& error) {
            refuse(path + " " + error.what() + ", which no row of flowchamber-sweep is; run without --resume to start again");
        }
    };
    if (!line(first)) return kept; // empty: nothing was kept
    if (plan.isShare) {
        Share claimed;
        if (!readShareLine(first, claimed))
            refuse(path + " line 1 is not the line \"# flowchamber-sweep share K of M, config ..., sweep points N\" of a share" +
                   std::string(first + "\n" == sweepCsvHeader() ? " (it is the CSV of a whole sweep; resume it without --tasks)"
                                                                 : "") +
                   again);
        if (claimed.number != plan.share || claimed.count != plan.shares)
            refuse(path + " is share " + std::to_string(claimed.number) + " of " + std::to_string(claimed.count) +
                   ", not share " + std::to_string(plan.share) + " of " + std::to_string(plan.shares) + again);
        if (claimed.points != plan.points)
            refuse(path + " is a share of a sweep of " + std::to_string(claimed.points) + " points, but " + plan.configName +
                   " sweeps " + std::to_string(plan.points) + again);
        file.fingerprint = claimed.fingerprint;
        if (claimed.fingerprint != plan.fingerprint && digitsOf(claimed.fingerprint) == digitsOf(plan.fingerprint))
            refuse(path + " was computed with --fast-math " + pathWords(claimed.fingerprint) + ", but this processor takes the " +
                   pathOf(plan.fingerprint) +
                   " one, whose last digits differ; resume it on a processor of its path, or run without --resume to start again");
        if (claimed.fingerprint == plan.fingerprint) {
            Share planned;
            if (readShareLine(plan.opening.substr(0, plan.opening.find('\n')), planned) && claimed.kernels != planned.kernels)
                refuse(path + " was computed " + kernelWords(claimed.kernels) + ", but this flowchamber-sweep's are built with " +
                       planned.kernels +
                       ", whose last digits differ; resume it with the build that computed it, or run without --resume to start again");
        }
        if (claimed.fingerprint != plan.fingerprint)
            for (const auto& [fingerprint, how] : plan.otherWays)
                if (claimed.fingerprint == fingerprint) refuse(path + " was computed " + how + again);
        if (!line(header)) header.clear();
    } else {
        if (first.rfind("# flowchamber-sweep share ", 0) == 0)
            refuse(path + " is a share (line 1: \"" + visibleText(first, 60) + "\"); resume it with its --task and --tasks");
        header = first;
    }
    if (header + "\n" != sweepCsvHeader()) {
        if (header.empty()) return kept; // stopped before its header was whole
        refuse(path + " line " + std::to_string(file.in->linesRead()) + " is not the header of a flowchamber-sweep CSV" + again);
    }

    // One line read ahead, so that a torn last line is known as the last and dropped.
    std::string ahead;
    bool hasAhead = line(ahead);
    long rowLine = file.in->linesRead() - 1; // the line of `row`
    const auto nextRow = [&](std::string& row) {
        if (!hasAhead) return false;
        row.swap(ahead);
        ++rowLine;
        hasAhead = line(ahead);
        return hasAhead || !torn;
    };
    const bool checksFingerprint = plan.isShare && file.fingerprint != plan.fingerprint;
    PointCheck check;
    std::vector<std::string> rows;
    std::string row, pending; // pending: the last point accepted, held back
    bool pendingFailed = false, pendingNotConverged = false;
    bool hasRow = nextRow(row);
    while (hasRow) {
        const std::size_t expected = plan.share + kept.points * plan.shares;
        const long firstLine = rowLine;
        rows.clear();
        std::size_t number = 0;
        while (hasRow && pointOf(row, number) && number == expected) {
            rows.push_back(std::move(row));
            if (rows.size() > plan.rowsPerPoint)
                refuse(path + " line " + std::to_string(rowLine) + ": sweep point " + std::to_string(expected) +
                       " has more than the " + std::to_string(plan.rowsPerPoint) + " rows that " + plan.configName +
                       " gives each point (its times or positions differ)" + again);
            hasRow = nextRow(row);
        }
        if (rows.empty()) {
            if (!pointOf(row, number))
                refuse(path + " line " + std::to_string(rowLine) + " is not a row of flowchamber-sweep (its last field is no sweep point)" +
                       again);
            refuse(path + " line " + std::to_string(rowLine) + " holds sweep point " + std::to_string(number) + " where sweep point " +
                   std::to_string(expected) + " of " +
                   (plan.isShare ? "share " + std::to_string(plan.share) + " of " + std::to_string(plan.shares) : plan.configName) +
                   " belongs" + again);
        }
        const bool last = !hasRow;
        if (rows.size() < plan.rowsPerPoint) {
            if (last) break; // the point the run was stopped in
            refuse(path + " line " + std::to_string(firstLine) + ": sweep point " + std::to_string(expected) + " has " +
                   std::to_string(rows.size()) + " rows, not the " + std::to_string(plan.rowsPerPoint) + " that " +
                   plan.configName + " gives each point (its times or positions differ, or the file is damaged)" + again);
        }
        const std::string problem = check.check(file, firstLine, rows, expected, "sweep point " + std::to_string(expected));
        if (!problem.empty()) {
            if (last) break;
            refuse(problem + again);
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::string difference = firstDifference(rows[r], plan.rowStart(expected, r), plan.configName);
            if (!difference.empty())
                refuse(path + " line " + std::to_string(firstLine + static_cast<long>(r)) + ": sweep point " +
                       std::to_string(expected) + " has " + difference + again);
        }
        if (!checksFingerprint && kept.points > 0) {
            write(pending);
            kept.failed += pendingFailed ? 1 : 0;
            kept.notConverged += pendingNotConverged ? 1 : 0;
        }
        pending.clear();
        pendingNotConverged = false;
        unsigned flags = 0;
        for (const std::string& r : rows) {
            pending += r;
            pending += '\n';
            pendingNotConverged = pendingNotConverged || (flagsIn(fieldsOf(r)[flagsField], flags) && (flags & valueNotConverged) != 0);
        }
        pendingFailed = flagsIn(fieldsOf(rows.front())[flagsField], flags) && (flags & valueFailed) != 0;
        ++kept.points;
    }
    if (checksFingerprint)
        refuse(path + " is share " + std::to_string(plan.share) + " of " + std::to_string(plan.shares) + " of config " +
               file.fingerprint + ", but " + plan.configName + " gives config " + plan.fingerprint +
               ": its chamber, cells, medium, base values, times or refinement differ" + again);
    kept.lastPoint = std::move(pending);
    return kept;
}

} // namespace flowchamber
