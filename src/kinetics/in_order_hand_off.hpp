#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace flowchamber {

// Items 0 ... itemCount - 1 made by worker threads in any order and taken by one consumer in
// order. Workers draw the items in order and may run at most `window` items ahead of the consumer,
// so the item's number modulo `window` names a buffer of its own that stays untouched until the
// consumer has taken it.
class InOrderHandOff {
public:
    InOrderHandOff(std::size_t itemCount, std::size_t window);

    // Worker side: the next item to make, waiting while the window is full; none once every item
    // is drawn or the work is abandoned.
    std::optional<std::size_t> draw();
    void made(std::size_t item);

    // Consumer side: waits until the item is made, then frees its buffer once taken.
    void awaitMade(std::size_t item);
    void taken(std::size_t item);

    // Stops the workers at their next look; nothing more is waited for.
    void abandon();
    const std::atomic<bool>& abandoned() const { return abandoned_; }

    std::size_t window() const { return window_; }

private:
    const std::size_t itemCount_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t nextToDraw_ = 0;
    std::size_t takenCount_ = 0;
    std::vector<bool> madeFlags_;
    std::atomic<bool> abandoned_{false};
};

} // namespace flowchamber
