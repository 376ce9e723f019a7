#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace flowchamber {

// A list of numbers whose commas are of two kinds, such as [0,5, 1,5]: TOML reads four whole
// numbers, but the writer parted the values with ", " and wrote each decimal with a comma. What
// stood between two values is not kept by the TOML reader, so it is read from the config's text
// at the values' source positions.
struct MixedListCommas {
    int line = 0;        // the line of the first pair of values that touch across a comma
    std::string problem; // what to write instead, e.g. [0.5, 1.5], or [0, 5, 1, 5] if four numbers were meant
};

class ListCommas {
public:
    ListCommas() = default;
    explicit ListCommas(std::string_view text);

    // The mix of commas in `list`, or nothing when its values are all parted alike: by ", " ([60, 120]),
    // by "," alone ([60,120,300]), one a line, or written so that no two whole numbers touch.
    std::optional<MixedListCommas> mixed(const toml::array& list) const;

private:
    std::string_view text_;
    std::vector<std::size_t> lineStarts_;
    mutable toml::source_position last_{};
    mutable std::size_t lastOffset_ = 0;

    // The text from `from` up to `to` on one line, or nothing when they lie on different lines.
    std::optional<std::string_view> between(const toml::source_position& from, const toml::source_position& to) const;
    std::size_t offsetOf(const toml::source_position& at) const;
};

} // namespace flowchamber
