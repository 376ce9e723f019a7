#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace flowchamber {

// Windows editors often save a text with the UTF-8 byte-order mark EF BB BF in front. It is no
// part of the first number; this takes it off the first line of DATA.TXT or of the replies.
// Returns whether there was one.
bool dropByteOrderMark(std::string& firstLine);

// A text as a message quotes it, so that what the user sees is what the text holds: control
// characters as '?', and any character outside printable ASCII, which no number may contain, as
// its code (<U+FEFF>, <U+00A0>; a byte that is not UTF-8 as <0xFF>), since a terminal would show
// a byte-order mark or a non-breaking space as nothing or as a blank. Cut after `longest`
// characters with "...".
std::string visibleText(std::string_view text, std::size_t longest);

} // namespace flowchamber
