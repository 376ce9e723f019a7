// The in-order runner's hand-off between the workers and the taker when the items finish out of
// order and when a stop comes from another thread (a signal's) while the taker sleeps.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <flowchamber/kinetics/parallel.hpp>

namespace flowchamber {
namespace {

using namespace std::chrono_literals;

// Item k takes longer the lower k is within each round of four, so that the later items of a round
// are made before the one the taker waits for.
TEST(ParallelRunnerHandOff, ItemsMadeOutOfOrderAreTakenInOrderAsSoonAsTheirTurnComes) {
    const std::size_t count = 200;
    InOrderRunner runner(count, 4, 8);
    std::vector<std::size_t> slots(runner.window());
    std::vector<std::size_t> taken;
    const std::size_t done = runner.run(
        [&](unsigned, std::size_t k) {
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (4 - k % 4)));
            slots[k % runner.window()] = k + 1;
        },
        [&](std::size_t k) {
            EXPECT_EQ(slots[k % runner.window()], k + 1);
            taken.push_back(k);
        });
    EXPECT_EQ(done, count);
    ASSERT_EQ(taken.size(), count);
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(taken[k], k);
}

TEST(ParallelRunnerHandOff, AStopFromAnotherThreadEndsTheRunSoonWithTheItemsDrawnTakenInOrder) {
    for (const unsigned threads : {2u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::atomic<bool> stop{false};
        // 10^4 items of 2 ms: 5 s and more were the stop not heard.
        InOrderRunner runner(10000, threads, 4 * threads);
        std::vector<std::size_t> taken;
        std::thread stopper([&] {
            std::this_thread::sleep_for(50ms);
            stop = true;
        });
        const auto started = std::chrono::steady_clock::now();
        const std::size_t done = runner.run([&](unsigned, std::size_t) { std::this_thread::sleep_for(2ms); },
                                            [&](std::size_t k) { taken.push_back(k); }, &stop);
        const auto took = std::chrono::steady_clock::now() - started;
        stopper.join();
        EXPECT_LT(took, 2s);
        EXPECT_EQ(done, taken.size());
        EXPECT_GT(done, 0u);
        EXPECT_LT(done, 10000u);
        for (std::size_t k = 0; k < taken.size(); ++k) EXPECT_EQ(taken[k], k);
    }
}

} // namespace
} // namespace flowchamber
