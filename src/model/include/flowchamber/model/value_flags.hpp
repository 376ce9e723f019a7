#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <flowchamber/model/name_table.hpp>

namespace flowchamber {

// What is wrong with a value, or with the whole point it belongs to.
enum ValueFlag : unsigned {
    valueNegative = 1u,     // below zero by more than a millionth of the point's largest of its state
    valueNotConverged = 2u, // "auto" coupling reached its limit before the values settled
    valueNotFinite = 4u,    // not a finite number
    valueFailed = 8u,       // the integration failed: no values
};
inline constexpr int valueFlagCount = 4;

// The words of a sweep's flags column, in the order a value's flags are written: the worst first.
inline constexpr std::array<Named<ValueFlag>, valueFlagCount> valueFlagNames = {{{valueFailed, "failed"},
                                                                                 {valueNotFinite, "not_finite"},
                                                                                 {valueNegative, "negative"},
                                                                                 {valueNotConverged, "not_converged"}}};
constexpr std::string_view valueFlagToString(ValueFlag flag) { return nameIn(valueFlagNames, flag); }
constexpr std::optional<ValueFlag> stringToValueFlag(std::string_view name) { return valueIn(valueFlagNames, name); }

// "negative;not_converged", or empty.
std::string flagText(unsigned flags);
// The flags a text of flagText's form names; none when a word is not a flag's or comes twice.
std::optional<unsigned> flagsOfText(std::string_view text);
// The flags among the words of such a text, passing over any word that names none: for rows that
// were checked when they were written.
unsigned flagsNamedIn(std::string_view text);

} // namespace flowchamber
