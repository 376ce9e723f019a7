#include "in_order_hand_off.hpp"

namespace flowchamber {

InOrderHandOff::InOrderHandOff(std::size_t itemCount, std::size_t window)
    : itemCount_(itemCount), window_(window), madeFlags_(window, false) {}

std::optional<std::size_t> InOrderHandOff::draw() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || nextToDraw_ >= itemCount_ || nextToDraw_ < takenCount_ + window_; });
    if (abandoned_ || nextToDraw_ >= itemCount_) return std::nullopt;
    return nextToDraw_++;
}

void InOrderHandOff::made(std::size_t item) {
    {
        std::lock_guard lock(mutex_);
        madeFlags_[item % window_] = true;
    }
    changed_.notify_all();
}

void InOrderHandOff::awaitMade(std::size_t item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return madeFlags_[item % window_]; });
}

void InOrderHandOff::taken(std::size_t item) {
    {
        std::lock_guard lock(mutex_);
        madeFlags_[item % window_] = false;
        takenCount_ = item + 1;
    }
    changed_.notify_all();
}

void InOrderHandOff::abandon() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

} // namespace flowchamber
