#pragma once

#include <algorithm>
#include <vector>

namespace flowchamber::bench {

// The median of the reps' figures: one slow or one lucky rep on the shared machine does not move it.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace flowchamber::bench
