/*
 * Joins texts and integers into the lines of one message. Items go on the current last line, and a
 * text longer than longestMessageText is split over several lines. A message starts with a blank
 * unless its first item is an integer.
 */
#include <flowchamber/textio/message_lines.hpp>

#include <flowchamber/textio/number_fields.hpp>

namespace flowchamber {

namespace {
constexpr int integerItemWidth = 12;

void appendText(std::vector<std::string>& lines, std::string_view text) {
    if (text.size() <= longestMessageText) {
        lines.back() += text;
        return;
    }
    // Later pieces open a new line with one blank; an item that follows continues the last piece's
    // line.
    for (std::size_t start = 0; start < text.size(); start += messagePieceLength) {
        if (start > 0) lines.emplace_back(" ");
        lines.back() += text.substr(start, messagePieceLength);
    }
}
} // namespace

std::vector<std::string> formatMessageLines(std::initializer_list<MessageItem> items) {
    bool startsWithInteger = items.size() > 0 && std::holds_alternative<std::int32_t>(*items.begin());
    std::vector<std::string> lines;
    lines.emplace_back(startsWithInteger ? 0 : 1, ' ');
    for (const MessageItem& item : items) {
        if (const auto* text = std::get_if<std::string_view>(&item)) {
            appendText(lines, *text);
        } else {
            lines.back() += integerField(std::get<std::int32_t>(item), integerItemWidth);
        }
    }
    return lines;
}

} // namespace flowchamber
