#include <flowchamber/textio/visible_text.hpp>

#include <cstdio>

namespace flowchamber {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The length of the UTF-8 sequence that starts at `at` and its code point; 0 when it is not one.
std::size_t utf8Sequence(std::string_view text, std::size_t at, char32_t& code) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    // 0xC0 and 0xC1 could only start overlong two-byte forms; leaving them out here is why the
    // overlong test below skips length 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0u) != 0x80u) return 0;
        // Each further byte adds six bits: 0xC3 0xA9 starts with 3 and gives 3 * 64 + 0x29 = 0xE9.
        code = (code << 6) | (next & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF));
    return overlong || (code >= 0xD800 && code <= 0xDFFF) ? 0 : length;
}

} // namespace

bool dropByteOrderMark(std::string& firstLine) {
    if (!firstLine.starts_with(byteOrderMark)) return false;
    firstLine.erase(0, byteOrderMark.size());
    return true;
}

// The limit counts characters of the input, not of the result: 0xC3 0xA9 counts once but shows as
// "<U+00E9>".
std::string visibleText(std::string_view text, std::size_t longest) {
    std::string shown;
    std::size_t characters = 0;
    std::size_t at = 0;
    while (at < text.size() && characters < longest) {
        const auto byte = static_cast<unsigned char>(text[at]);
        char code[16];
        if (byte < 0x20 || byte == 0x7f) {
            shown += '?';
            ++at;
        } else if (byte < 0x80) {
            shown += text[at];
            ++at;
        } else if (char32_t point = 0; const std::size_t length = utf8Sequence(text, at, point)) {
            std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(point));
            shown += code;
            at += length;
        } else {
            std::snprintf(code, sizeof code, "<0x%02X>", static_cast<unsigned>(byte));
            shown += code;
            // Moves on by a single byte, so that the next one can still start a valid sequence.
            ++at;
        }
        ++characters;
    }
    if (at < text.size()) shown += "...";
    return shown;
}

} // namespace flowchamber
