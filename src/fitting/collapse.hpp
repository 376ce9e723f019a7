#pragma once

#include <cmath>

#include <flowchamber/fitting/fit.hpp>

namespace flowchamber::fit {

// A constant is fitted as its logarithm, so under an open lower bound (0) it never reaches 0: it
// falls toward log 0 = -inf until the model no longer feels it, where its derivative (the model's
// change per unit of the log constant, the constant times its own derivative) vanishes too. A local
// fit that takes it there cannot bring it back, however much better the data would like a value of
// the size of its start. Six decades below its reference it changes the model by no more than a
// millionth of what the reference does: it has collapsed to 0, as if held at a bound there.
constexpr double collapsedDecades = 6.0;

inline bool collapsedBelow(double logValue, double logReference, const Bounds& bounds) {
    return !(bounds.lower > 0.0) && logValue < logReference - collapsedDecades * std::log(10.0);
}

} // namespace flowchamber::fit
