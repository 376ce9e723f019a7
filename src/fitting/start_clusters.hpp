#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

namespace flowchamber::fit {

// Where one start's first descent ended: the log constants and the cost there; an unusable start
// (its forward runs failed) has an infinite cost.
struct DescentEnd {
    std::vector<double> logs;
    double cost = std::numeric_limits<double>::infinity();
};

inline constexpr std::size_t noCluster = static_cast<std::size_t>(-1);

// Groups the ends of the starts' descents by the minimum they lead to. Taken from the lowest cost
// up, an end joins the first lower end already chosen as a leader that lies within `radius` of it in
// every log constant; otherwise it leads a cluster of its own. A member is never farther than
// `radius` from its leader (no chains of neighbours), and never lower. Returns each end's leader
// (itself for a leader, noCluster for an unusable end). Ties in cost go to the lower index, so the
// grouping depends on the ends alone, never on the order the threads finished them in.
inline std::vector<std::size_t> clusterDescentEnds(const std::vector<DescentEnd>& ends, double radius) {
    std::vector<std::size_t> order(ends.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ends[a].cost < ends[b].cost; });
    std::vector<std::size_t> leaderOf(ends.size(), noCluster);
    std::vector<std::size_t> leaders;
    const auto near = [&](const DescentEnd& a, const DescentEnd& b) {
        if (a.logs.size() != b.logs.size()) return false;
        for (std::size_t k = 0; k < a.logs.size(); ++k)
            if (!(std::abs(a.logs[k] - b.logs[k]) <= radius)) return false;
        return true;
    };
    for (const std::size_t k : order) {
        if (!std::isfinite(ends[k].cost)) continue;
        const auto leader = std::find_if(leaders.begin(), leaders.end(),
                                         [&](std::size_t l) { return near(ends[l], ends[k]); });
        if (leader != leaders.end()) {
            leaderOf[k] = *leader;
        } else {
            leaderOf[k] = k;
            leaders.push_back(k);
        }
    }
    return leaderOf;
}

} // namespace flowchamber::fit
