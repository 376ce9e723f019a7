// The in-order runner's hand-off between the workers and the taker when the items finish out of
// order, when a stop comes from another thread (a signal's) while the taker sleeps, and when the
// last items are drawn early.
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

// The last items drawn early, every other draw from the start, each in a buffer of its own: still
// taken once each and in order, each from its own buffer, the first draw item 0.
TEST(ParallelRunnerHandOff, TheLastItemsAreDrawnEarlyAndStillTakenInOrderFromBuffersOfTheirOwn) {
    const std::size_t count = 100, early = 8;
    const unsigned threads = 4;
    InOrderRunner runner(count, threads, 8, early);
    ASSERT_EQ(runner.early(), early);
    ASSERT_EQ(runner.slots(), 16u);
    for (std::size_t k = count - early; k < count; ++k) EXPECT_EQ(runner.slotOf(k), 8 + (k - (count - early)));
    // Each worker notes its own draws: in its own list they stand in the order it drew them, however
    // long the machine holds it off its CPU between drawing an item and noting it.
    std::vector<std::size_t> slots(runner.slots()), taken;
    std::vector<std::vector<std::size_t>> drawnBy(threads);
    const std::size_t done = runner.run(
        [&](unsigned worker, std::size_t k) {
            drawnBy.at(worker).push_back(k);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            slots[runner.slotOf(k)] = k + 1;
        },
        [&](std::size_t k) {
            EXPECT_EQ(slots[runner.slotOf(k)], k + 1);
            taken.push_back(k);
        });
    EXPECT_EQ(done, count);
    ASSERT_EQ(taken.size(), count);
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(taken[k], k);
    std::size_t drawn = 0;
    bool zeroFirst = false;
    for (const std::vector<std::size_t>& own : drawnBy) {
        drawn += own.size();
        if (!own.empty() && own.front() == 0) zeroFirst = true;
        // The last eight take every other draw from the start, so all of them are drawn before
        // item 2 x 8 of the others: after it in no worker's own order.
        bool laterSeen = false;
        for (const std::size_t k : own) {
            if (k >= 2 * early && k < count - early) laterSeen = true;
            if (k >= count - early) {
                EXPECT_FALSE(laterSeen) << "item " << k << " drawn after item " << 2 * early;
            }
        }
    }
    EXPECT_EQ(drawn, count);
    // Item 0 is the first draw (the first rows come at once): the first of the worker that drew it.
    EXPECT_TRUE(zeroFirst);
}

TEST(ParallelRunnerHandOff, FewItemsOrOneThreadDrawNoneEarly) {
    EXPECT_EQ(InOrderRunner(6, 4, 8, 8).early(), 3u);
    EXPECT_EQ(InOrderRunner(100, 1, 8, 8).early(), 0u);
    EXPECT_EQ(InOrderRunner(100, 4, 8).early(), 0u);
    // Without early items the buffers are those of the window.
    const InOrderRunner plain(100, 4, 8);
    for (std::size_t k = 0; k < 100; ++k) EXPECT_EQ(plain.slotOf(k), k % 8);
}

TEST(ParallelRunnerHandOff, AStopWithItemsDrawnEarlyTakesOnlyTheItemsBeforeTheFirstNotMade) {
    std::atomic<bool> stop{false};
    InOrderRunner runner(1000, 4, 16, 16);
    std::vector<std::size_t> taken;
    const std::size_t done = runner.run([&](unsigned, std::size_t) { std::this_thread::sleep_for(200us); },
                                        [&](std::size_t k) {
                                            taken.push_back(k);
                                            if (k == 40) stop = true;
                                        },
                                        &stop);
    EXPECT_EQ(done, taken.size());
    EXPECT_GE(done, 41u);
    EXPECT_LT(done, 1000u - 16u); // the early items' turn never came
    for (std::size_t k = 0; k < taken.size(); ++k) EXPECT_EQ(taken[k], k);
}

} // namespace
} // namespace flowchamber
