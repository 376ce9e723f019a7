#include <flowchamber/model/value_flags.hpp>

namespace flowchamber {

std::string flagText(unsigned flags) {
    std::string text;
    for (const Named<ValueFlag>& row : valueFlagNames)
        if ((flags & row.value) != 0) {
            if (!text.empty()) text += ';';
            text += row.name;
        }
    return text;
}

namespace {
// Each word of the text between its semicolons, in order, while `take` returns true; false when
// `take` refused one.
template <class Take> bool forEachWord(std::string_view text, Take take) {
    if (text.empty()) return true;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(';', start);
        if (!take(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}
} // namespace

std::optional<unsigned> flagsOfText(std::string_view text) {
    unsigned flags = 0;
    const bool named = forEachWord(text, [&](std::string_view word) {
        const std::optional<ValueFlag> flag = stringToValueFlag(word);
        if (!flag || (flags & *flag) != 0) return false;
        flags |= *flag;
        return true;
    });
    return named ? std::optional<unsigned>(flags) : std::nullopt;
}

unsigned flagsNamedIn(std::string_view text) {
    unsigned flags = 0;
    forEachWord(text, [&](std::string_view word) {
        flags |= stringToValueFlag(word).value_or(ValueFlag{});
        return true;
    });
    return flags;
}

} // namespace flowchamber
