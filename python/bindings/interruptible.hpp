#pragma once

#include <atomic>
#include <functional>

namespace flowchamber::python {

// Runs a computation without holding the GIL, so that other Python threads go on meanwhile, and
// keeps Ctrl+C working: the computation runs on a thread of its own while the calling thread
// waits for it, taking the GIL every 50 ms to let Python handle its signals. When a handler
// raises (KeyboardInterrupt for Ctrl+C), `cancel` is set, the computation (which watches it) stops at
// its next time step, and the Python exception propagates once the computation's thread has ended.
// Otherwise a C++ exception of the computation is rethrown on the calling thread. The computation
// may set `cancel` itself to stop early. Call with the GIL held.
void runInterruptibly(std::atomic<bool>& cancel, const std::function<void()>& computation);

} // namespace flowchamber::python
