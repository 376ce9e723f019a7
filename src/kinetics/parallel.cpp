#include <flowchamber/kinetics/parallel.hpp>

#include <flowchamber/kinetics/cancel_scope.hpp>

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace flowchamber {

unsigned usableCpus(unsigned affinityCpus, unsigned machineCores, const char* slurmCpusPerTask) {
    unsigned cpus = affinityCpus != 0 ? affinityCpus : std::max(1u, machineCores);
    if (slurmCpusPerTask != nullptr) {
        unsigned given = 1;
        const char* end = slurmCpusPerTask + std::strlen(slurmCpusPerTask);
        const auto [rest, error] = std::from_chars(slurmCpusPerTask, end, given);
        if (error != std::errc{} || rest != end || given == 0) given = 1;
        cpus = std::min(cpus, given);
    }
    return std::max(1u, cpus);
}

unsigned usableCpus() {
    unsigned affinity = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) affinity = static_cast<unsigned>(CPU_COUNT(&set));
    return usableCpus(affinity, std::thread::hardware_concurrency(), std::getenv("SLURM_CPUS_PER_TASK"));
}

unsigned threadCount(unsigned wanted, std::size_t tasks) {
    unsigned threads = wanted;
    if (threads == 0) threads = usableCpus();
    return static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(tasks, 1)));
}

// The items between the workers and the taker: which are drawn, which made (or failed), which taken.
// The taker sleeps on a wake-up of its own, given only when the item it waits for is made (or will
// never be): woken by every item made, it would wake several times for each item it takes, each a
// switch of threads and, on a virtual machine, an interrupt between processors.
struct InOrderRunner::HandOff {
    HandOff(const InOrderRunner& runner, const std::atomic<bool>* stop, std::atomic<bool>& abandoned)
        : runner(runner), count(runner.count_), window(runner.window_), firstEarly(runner.count_ - runner.early_),
          stop(stop), abandoned(abandoned), made(runner.slots(), false), failures(runner.slots()) {}

    static constexpr std::size_t nothing = static_cast<std::size_t>(-1);

    const InOrderRunner& runner;
    const std::size_t count, window;
    const std::size_t firstEarly; // the early items are firstEarly ... count - 1
    const std::atomic<bool>* stop;
    std::atomic<bool>& abandoned;
    std::mutex mutex;
    std::condition_variable drawable, takeable;
    std::size_t nextToDraw = 0, nextEarly = 0, taken = 0;
    std::size_t awaited = nothing; // the item the taker sleeps for
    bool drawingStopped = false;
    std::vector<bool> made;
    std::vector<std::exception_ptr> failures;

    bool stopAsked() const { return stop != nullptr && stop->load(); }
    bool drawn(std::size_t item) const { return item >= firstEarly ? item - firstEarly < nextEarly : item < nextToDraw; }

    bool earlyLeft() const { return firstEarly + nextEarly < count; }
    bool inOrderDrawable() const { return nextToDraw < firstEarly && nextToDraw < taken + window; }

    // The early items take every other draw from the start (item 0 first, so that the first rows
    // come at once), and every draw while the window is full.
    std::optional<std::size_t> draw() {
        std::unique_lock lock(mutex);
        drawable.wait(lock, [&] { return abandoned || earlyLeft() || inOrderDrawable() || nextToDraw >= firstEarly; });
        if (stopAsked() && !drawingStopped) {
            drawingStopped = true;
            drawable.notify_all();
            takeable.notify_one();
        }
        if (abandoned || drawingStopped) return std::nullopt;
        if (earlyLeft() && (!inOrderDrawable() || nextEarly < nextToDraw)) return firstEarly + nextEarly++;
        if (inOrderDrawable()) return nextToDraw++;
        return std::nullopt;
    }
    void finish(std::size_t item, std::exception_ptr failure) {
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            made[runner.slotOf(item)] = true;
            failures[runner.slotOf(item)] = failure;
            wake = item == awaited;
        }
        if (wake) takeable.notify_one();
    }
    // The item once made; false when it never will be, the drawing having stopped before it.
    bool await(std::size_t item) {
        std::unique_lock lock(mutex);
        awaited = item;
        takeable.wait(lock, [&] {
            if (stopAsked() && !drawn(item)) drawingStopped = true;
            return made[runner.slotOf(item)] || (drawingStopped && !drawn(item));
        });
        awaited = nothing;
        return made[runner.slotOf(item)];
    }
    std::exception_ptr failureOf(std::size_t item) {
        std::lock_guard lock(mutex);
        return failures[runner.slotOf(item)];
    }
    void release(std::size_t item) {
        {
            std::lock_guard lock(mutex);
            made[runner.slotOf(item)] = false;
            failures[runner.slotOf(item)] = nullptr;
            taken = item + 1;
        }
        drawable.notify_all();
    }
    void abandon() {
        {
            std::lock_guard lock(mutex);
            abandoned = true;
        }
        drawable.notify_all();
        takeable.notify_all();
    }
};

namespace {

// Joins the workers however the run ends, also while an exception is on its way to the caller.
class Workers {
public:
    explicit Workers(std::function<void()> abandon) : abandon_(std::move(abandon)) {}
    ~Workers() {
        abandon_();
        for (std::thread& thread : threads_) thread.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    template <class Work> void start(Work&& work) { threads_.emplace_back(std::forward<Work>(work)); }

private:
    std::function<void()> abandon_;
    std::vector<std::thread> threads_;
};

} // namespace

InOrderRunner::InOrderRunner(std::size_t count, unsigned threads, std::size_t window, std::size_t early)
    : count_(count), threads_(std::max(threads, 1u)), window_(std::max<std::size_t>(window, 1)),
      // Drawn first only while the items before them are at least as many: with fewer, the others'
      // turn would come while the threads are still on the last ones. On one thread there is
      // nothing to share out.
      early_(threads_ > 1 ? std::min(early, count / 2) : 0) {}

InOrderRunner::~InOrderRunner() = default;

std::size_t InOrderRunner::run(const std::function<void(unsigned, std::size_t)>& make,
                               const std::function<void(std::size_t)>& take, const std::atomic<bool>* stop) {
    if (threads_ == 1) {
        std::size_t k = 0;
        try {
            for (; k < count_ && !(stop != nullptr && stop->load()); ++k) {
                make(0, k);
                take(k);
            }
        } catch (...) {
            abandoned_ = true;
            throw;
        }
        return k;
    }
    HandOff handOff(*this, stop, abandoned_);
    std::size_t taken = 0;
    {
        Workers workers([&] { handOff.abandon(); });
        // The caller's stop reaches the runs its items make on the workers.
        const std::atomic<bool>* const callersStop = CancelScope::current();
        for (unsigned t = 0; t < threads_; ++t)
            workers.start([&, t, callersStop] {
                const CancelScope scope(callersStop);
                while (const std::optional<std::size_t> k = handOff.draw()) {
                    std::exception_ptr failure;
                    try {
                        make(t, *k);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    handOff.finish(*k, failure);
                }
            });
        for (; taken < count_; ++taken) {
            if (!handOff.await(taken)) break;
            if (const std::exception_ptr failure = handOff.failureOf(taken)) std::rethrow_exception(failure);
            take(taken);
            handOff.release(taken);
        }
    }
    return taken;
}

void parallelFor(std::size_t count, unsigned threads, const std::function<void(unsigned, std::size_t)>& task) {
    // Every item may run ahead: nothing is taken, so nothing needs to wait for its turn.
    InOrderRunner runner(count, threads, count);
    runner.run(task, [](std::size_t) {});
}

} // namespace flowchamber
