#pragma once

#include <ctime>

namespace flowchamber::bench {

// CPU seconds this thread has used: on a shared machine it leaves out the time the thread waited
// for a core.
inline double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

} // namespace flowchamber::bench
