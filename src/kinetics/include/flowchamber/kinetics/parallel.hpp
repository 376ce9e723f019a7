#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace flowchamber {

// How many CPUs this process may run on: those of its affinity mask (a batch system's binding, a
// `taskset`), and no more than a Slurm job step was given (`SLURM_CPUS_PER_TASK`; set but empty, as
// Slurm leaves it when --cpus-per-task was not asked for, means one). At least one. The one place
// that asks how many cores there are: a machine's core count overcommits a job bound to a few.
unsigned usableCpus();

// The same, from the parts it is made of, so that the rule can be checked without a batch system:
// the affinity mask's count (0 when it could not be read: then `machineCores`) and the value of
// SLURM_CPUS_PER_TASK (nullptr when unset).
unsigned usableCpus(unsigned affinityCpus, unsigned machineCores, const char* slurmCpusPerTask);

// How many threads to give `tasks` independent tasks: `wanted`, or one per usable CPU when it is 0,
// never more than there are tasks and at least one.
unsigned threadCount(unsigned wanted, std::size_t tasks);

// Items 0 ... count - 1 made on several threads and taken one by one, in order, on the thread that
// runs them: what the taker sees does not depend on the number of threads. Workers draw the items
// in order and run at most `window` items ahead of the taker, so memory stays flat however many
// items there are, and item k may fill a buffer of the caller's, number slotOf(k) (k % window),
// that stays untouched until take(k) has returned.
//
// The last `early` items (none by default) are drawn early, every other item from the start, each
// into a buffer of its own (slotOf: window ... window + early - 1) kept until its turn: a run whose
// last items are its slowest (the highest shear stress of a sweep, swept upwards) then does not end
// with one thread at work while the others have nothing left to draw.
class InOrderRunner {
public:
    InOrderRunner(std::size_t count, unsigned threads, std::size_t window, std::size_t early = 0);
    ~InOrderRunner();
    InOrderRunner(const InOrderRunner&) = delete;
    InOrderRunner& operator=(const InOrderRunner&) = delete;

    std::size_t window() const { return window_; }
    // How many of the last items are drawn first (fewer than asked when there are few items).
    std::size_t early() const { return early_; }
    // The buffers the items fill: window() + early().
    std::size_t slots() const { return window_ + early_; }
    std::size_t slotOf(std::size_t item) const {
        return item >= count_ - early_ ? window_ + (item - (count_ - early_)) : item % window_;
    }
    unsigned threads() const { return threads_; }
    // Set once nobody will take any more items (the taker failed or the run stopped): an item under
    // way may give up early.
    const std::atomic<bool>& abandoned() const { return abandoned_; }

    // make(thread, item) runs on worker `thread` (0 ... threads - 1), take(item) on the calling
    // thread in item order. With one thread both run on the calling thread, one item after the
    // other. Once `stop` is set no further item is drawn; the items drawn before are still taken.
    // Returns how many items were taken. An exception from make reaches the caller when its item's
    // turn comes, after every item before it was taken; one from take at once. Either way the
    // workers have stopped when run returns or throws.
    std::size_t run(const std::function<void(unsigned thread, std::size_t item)>& make,
                    const std::function<void(std::size_t item)>& take, const std::atomic<bool>* stop = nullptr);

private:
    struct HandOff;
    std::size_t count_;
    unsigned threads_;
    std::size_t window_;
    std::size_t early_;
    std::atomic<bool> abandoned_{false};
};

// Runs task(thread, item) for item = 0 ... count - 1 on `threads` threads, any item on any thread;
// the first exception (in item order) reaches the caller after every thread has stopped.
void parallelFor(std::size_t count, unsigned threads, const std::function<void(unsigned thread, std::size_t item)>& task);

} // namespace flowchamber
