#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fitting/start_clusters.hpp"

namespace flowchamber::fit {
namespace {

constexpr double radius = 0.02;
constexpr double failed = std::numeric_limits<double>::infinity();
constexpr std::size_t none = noCluster;

// Each case: the ends of the starts' descents and the leader each must get.
TEST(StartClusters, EachEndJoinsTheLowestNearLeaderOrLeadsItsOwn) {
    struct Case {
        std::string name;
        std::vector<DescentEnd> ends;
        std::vector<std::size_t> leaders;
    };
    const Case cases[] = {
        {"one minimum: all join the lowest", {{{1.0, 2.0}, 5.1}, {{1.005, 1.99}, 5.0}, {{0.995, 2.005}, 5.3}}, {1, 1, 1}},
        {"two minima apart in one constant only",
         {{{1.0, 2.0}, 5.0}, {{1.0, 2.5}, 7.0}, {{1.01, 2.49}, 7.2}},
         {0, 1, 1}},
        // A lower far minimum found by one start only keeps its own cluster.
        {"a lone deeper minimum", {{{1.0, 2.0}, 5.0}, {{1.01, 2.0}, 5.0001}, {{3.0, 0.0}, 4.0}}, {0, 0, 2}},
        // Neighbours of neighbours are not members: 0.015 apart each, 0.03 from the leader.
        {"no chains", {{{1.0}, 1.0}, {{1.015}, 1.1}, {{1.03}, 1.2}}, {0, 0, 2}},
        {"just inside and just outside the radius", {{{1.0}, 1.0}, {{1.0 + 0.999 * radius}, 2.0}, {{1.0 - 1.001 * radius}, 2.0}},
         {0, 0, 2}},
        {"a failed start joins nothing", {{{1.0}, failed}, {{1.0}, 3.0}}, {none, 1}},
        {"every start failed", {{{1.0}, failed}, {{2.0}, failed}}, {none, none}},
        {"equal costs: the first leads", {{{1.0}, 2.0}, {{1.01}, 2.0}}, {0, 0}},
        // A far end with a non-finite log constant cannot be near anything.
        {"a NaN constant leads alone", {{{1.0}, 1.0}, {{std::numeric_limits<double>::quiet_NaN()}, 1.5}}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clusterDescentEnds(c.ends, radius), c.leaders);
    }
}

// The threads finish the starts in any order; the grouping must not depend on it: shuffled, each
// end keeps the same leader.
TEST(StartClusters, TheOrderOfTheEndsDoesNotChangeTheGroups) {
    std::vector<DescentEnd> ends;
    for (int k = 0; k < 12; ++k) ends.push_back({{1.0 + 0.007 * (k % 5), 2.0 - 0.004 * (k % 3)}, 10.0 + (k * 7) % 12});
    const std::vector<std::size_t> leaders = clusterDescentEnds(ends, radius);
    EXPECT_GT(std::count_if(leaders.begin(), leaders.end(), [&](std::size_t l) { return l != none; }), 0);
    std::vector<std::size_t> order(ends.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (int shuffle = 0; shuffle < 5; ++shuffle) {
        std::rotate(order.begin(), order.begin() + 5, order.end());
        std::swap(order[1], order[7]);
        std::vector<DescentEnd> shuffled;
        for (const std::size_t k : order) shuffled.push_back(ends[k]);
        const std::vector<std::size_t> again = clusterDescentEnds(shuffled, radius);
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[again[i]], leaders[order[i]]) << "end " << order[i];
    }
}

} // namespace
} // namespace flowchamber::fit
