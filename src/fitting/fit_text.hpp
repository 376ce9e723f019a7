#pragma once

#include <string>

#include <flowchamber/model/number_text.hpp>

namespace flowchamber::fit {

// The fit's messages name a value to 4 significant digits: a bound, a start or an interval's end
// is recognised by them, and more would crowd the reason it is given for.
inline std::string shortNumber(double value) { return flowchamber::shortNumber(value, 4); }

} // namespace flowchamber::fit
