#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace flowchamber {

// One item of a message line: a text, or an integer that takes a 12-column field.
using MessageItem = std::variant<std::string_view, std::int32_t>;

inline constexpr std::size_t longestMessageText = 80;
inline constexpr std::size_t messagePieceLength = 79;

// The lines (without line ends) that one message occupies. A message line starts with one blank,
// unless it starts with an integer, whose own field supplies the blanks. A text of more than 80
// characters is cut into pieces of 79 characters, each on its own line with its leading blank.
std::vector<std::string> formatMessageLines(std::initializer_list<MessageItem> items);

} // namespace flowchamber
