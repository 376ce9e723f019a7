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

std::optional<unsigned> flagsOfText(std::string_view text) {
    unsigned flags = 0;
    if (text.empty()) return flags;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(';', start);
        const std::optional<ValueFlag> flag =
            stringToValueFlag(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!flag || (flags & *flag) != 0) return std::nullopt;
        flags |= *flag;
        if (end == std::string_view::npos) return flags;
        start = end + 1;
    }
}

} // namespace flowchamber
