#include "share_merge.hpp"

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "sweep_csv.hpp"

namespace flowchamber {

namespace {

struct Share {
    std::string path;
    std::size_t number = 0, count = 0, points = 0;
    std::string fingerprint;
    std::unique_ptr<std::ifstream> in;
    long line = 2;
    std::string pending; // the next row, read ahead
    bool hasPending = false;

    void readAhead() {
        hasPending = static_cast<bool>(std::getline(*in, pending));
        if (hasPending) ++line;
    }
};

[[noreturn]] void fail(const std::string& what) { throw MergeError(what); }

Share openShare(const std::string& path) {
    Share share;
    share.path = path;
    share.in = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*share.in) fail(path + " cannot be read; give the CSV files that the shares wrote");
    std::string first, header;
    std::getline(*share.in, first);
    std::getline(*share.in, header);
    std::istringstream words(first);
    std::string hash, program, shareWord, ofWord, configWord, sweepWord, pointsWord;
    char comma1 = 0, comma2 = 0;
    words >> hash >> program >> shareWord >> share.number >> ofWord >> share.count >> comma1 >> configWord >>
        share.fingerprint >> sweepWord >> pointsWord >> share.points;
    // The fingerprint ends with the comma that follows it.
    if (!share.fingerprint.empty() && share.fingerprint.back() == ',') share.fingerprint.pop_back();
    (void)comma2;
    const bool wellFormed = words && hash == "#" && program == "flowchamber-sweep" && shareWord == "share" &&
                            ofWord == "of" && comma1 == ',' && configWord == "config" && sweepWord == "sweep" &&
                            pointsWord == "points" && share.count > 0 && share.number < share.count;
    if (!wellFormed)
        fail(path + " line 1 is not the line \"# flowchamber-sweep share K of M, config ..., sweep points N\" "
                    "that flowchamber-sweep --task K --tasks M writes; give the shares' CSV files as written");
    if (header + "\n" != sweepCsvHeader())
        fail(path + " line 2 is not the header of a flowchamber-sweep CSV; give the shares' CSV files as written");
    share.readAhead();
    return share;
}

std::string numbersOf(const std::vector<std::size_t>& numbers) {
    std::string text;
    for (std::size_t k = 0; k < numbers.size(); ++k) text += (k == 0 ? "" : ", ") + std::to_string(numbers[k]);
    return text;
}

// The sweep point of a row: its last field.
bool pointOf(const std::string& row, std::size_t& point) {
    const std::size_t comma = row.rfind(',');
    if (comma == std::string::npos || comma + 1 >= row.size()) return false;
    std::size_t value = 0;
    for (std::size_t k = comma + 1; k < row.size(); ++k) {
        if (row[k] < '0' || row[k] > '9') return false;
        value = value * 10 + static_cast<std::size_t>(row[k] - '0');
    }
    point = value;
    return true;
}

} // namespace

void mergeShares(const std::vector<std::string>& paths, const std::function<void(const std::string&)>& write) {
    if (paths.empty()) fail("--merge needs the CSV files of the shares");
    std::vector<Share> shares;
    for (const std::string& path : paths) shares.push_back(openShare(path));
    const Share& first = shares.front();
    for (const Share& s : shares)
        if (s.fingerprint != first.fingerprint || s.count != first.count || s.points != first.points)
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
    std::string rows;
    for (std::size_t p = 0; p < first.points; ++p) {
        Share& s = shares[byNumber.at(p % first.count)];
        std::size_t point = 0;
        bool any = false;
        rows.clear();
        while (s.hasPending && pointOf(s.pending, point) && point == p) {
            rows += s.pending;
            rows += '\n';
            any = true;
            s.readAhead();
        }
        if (!any)
            fail(s.path + " line " + std::to_string(s.line + (s.hasPending ? 0 : 1)) + " should hold the rows of sweep point " +
                 std::to_string(p) + " (the share is incomplete or damaged); compute share " + std::to_string(s.number) +
                 " again");
        write(rows);
    }
    for (const Share& s : shares)
        if (s.hasPending)
            fail(s.path + " line " + std::to_string(s.line) + " holds a row after the last sweep point of its share; "
                          "give the shares' CSV files as written");
}

} // namespace flowchamber
