#include "interruptible.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace flowchamber::python {

namespace {
// Short enough that Ctrl+C feels immediate, long enough that the waiting costs nothing.
constexpr std::chrono::milliseconds signalPollInterval{50};
} // namespace

void runInterruptibly(std::atomic<bool>& cancel, const std::function<void()>& computation) {
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool interrupted = false;
    {
        py::gil_scoped_release withoutGil;
        std::thread worker([&] {
            try {
                computation();
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(mutex);
            done = true;
            finished.notify_all();
        });
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, signalPollInterval, [&] { return done; })) {
            if (interrupted) continue;
            lock.unlock();
            {
                py::gil_scoped_acquire withGil;
                // Signal handlers run only on the main thread; elsewhere this returns 0 at once.
                // A raising handler leaves its exception set for this thread until it is thrown below.
                interrupted = PyErr_CheckSignals() != 0;
            }
            if (interrupted) cancel.store(true);
            lock.lock();
        }
        lock.unlock();
        worker.join();
    }
    if (interrupted) throw py::error_already_set();
    if (failure) std::rethrow_exception(failure);
}

} // namespace flowchamber::python
