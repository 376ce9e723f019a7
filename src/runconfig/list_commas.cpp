#include "list_commas.hpp"

#include <cctype>

#include <flowchamber/textio/number_reader.hpp>

namespace flowchamber {

namespace {

// The lists in the advice show their first values only: a sweep may list hundreds.
constexpr std::size_t shownValues = 8;

std::string bracketed(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t k = 0; k < values.size() && k < shownValues; ++k) out += (k == 0 ? "" : ", ") + values[k];
    return out + (values.size() > shownValues ? ", ...]" : "]");
}

bool blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

ListCommas::ListCommas(std::string_view text) : text_(text) {
    // toml++ counts a line's columns in characters, after a byte order mark that it skips.
    lineStarts_.push_back(text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
    for (std::size_t k = 0; k < text.size(); ++k)
        if (text[k] == '\n') lineStarts_.push_back(k + 1);
}

std::size_t ListCommas::offsetOf(const toml::source_position& at) const {
    if (at.line == 0 || at.line > lineStarts_.size()) return text_.size();
    // A list's values are looked up in order along a line, so the walk goes on from the last
    // position on the same line: a list of a million values on one line costs one pass.
    toml::source_index column = 1;
    std::size_t offset = lineStarts_[at.line - 1];
    if (last_.line == at.line && last_.column <= at.column) {
        column = last_.column;
        offset = lastOffset_;
    }
    for (; column < at.column && offset < text_.size(); ++column) {
        ++offset;
        while (offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0u) == 0x80u) ++offset;
    }
    last_ = {at.line, column};
    lastOffset_ = offset;
    return offset;
}

std::optional<std::string_view> ListCommas::between(const toml::source_position& from, const toml::source_position& to) const {
    if (from.line != to.line || to.column < from.column) return std::nullopt;
    const std::size_t begin = offsetOf(from), end = offsetOf(to);
    if (end > text_.size() || begin > end) return std::nullopt;
    return text_.substr(begin, end - begin);
}

std::optional<MixedListCommas> ListCommas::mixed(const toml::array& list) const {
    if (list.size() < 3 || text_.empty()) return std::nullopt;
    std::vector<std::string> written;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const toml::source_region where = list.get(k)->source();
        const auto value = between(where.begin, where.end);
        if (!value || value->empty()) return std::nullopt;
        written.emplace_back(*value);
    }
    // touching[k]: values k and k + 1 are whole numbers with only a comma between them, which read
    // together make a number with a decimal comma ("0,5", "-1,5"; not "1,-5").
    std::vector<bool> touching(list.size() - 1, false);
    bool anyTouching = false, anySpaced = false;
    int line = 0;
    for (std::size_t k = 0; k + 1 < list.size(); ++k) {
        const auto gap = between(list.get(k)->source().end, list.get(k + 1)->source().begin);
        if (!gap) continue;
        if (*gap == "," && list.get(k)->is_integer() && list.get(k + 1)->is_integer() &&
            std::isdigit(static_cast<unsigned char>(written[k + 1][0])) && withDecimalPoint(written[k] + "," + written[k + 1])) {
            touching[k] = true;
            if (!anyTouching) line = static_cast<int>(list.get(k)->source().begin.line);
            anyTouching = true;
        } else if (gap->size() >= 2 && (*gap)[0] == ',' && blank((*gap)[1])) {
            anySpaced = true;
        }
    }
    if (!anyTouching || !anySpaced) return std::nullopt;

    // The values as decimals: each pair that touches one number with a decimal point. Three or more
    // touching values ("1,2,3") are no decimal; then only the list of every value is offered.
    std::vector<std::string> pointed;
    std::string firstPair;
    bool decimals = true;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const bool startsPair = k + 1 < list.size() && touching[k];
        if (startsPair && k + 2 < list.size() && touching[k + 1]) decimals = false;
        if (startsPair) {
            const std::string comma = written[k] + "," + written[k + 1];
            if (firstPair.empty()) firstPair = comma;
            pointed.push_back(*withDecimalPoint(comma));
            ++k;
        } else {
            pointed.push_back(written[k]);
        }
    }
    const std::string count = std::to_string(written.size());
    const std::string every = bracketed(written) + " if " + count + " numbers were meant";
    MixedListCommas found;
    found.line = line;
    found.problem = decimals ? "\"" + firstPair + "\" has a decimal comma, which is not a decimal point here (the list reads as " +
                                   count + " numbers); write " + bracketed(pointed) + ", or " + every
                             : "mixes values parted by \", \" with values parted by a comma alone, as in \"" + firstPair +
                                   "\"; write " + every + ", with a decimal point in a number with decimals (0.5)";
    return found;
}

} // namespace flowchamber
