#include "tools/simhost/os/thread_time.hpp"

namespace simhost::os {

// Windows counts a thread's context switches for the whole system's list only, and its thread
// times in ticks of the scheduler: nothing here tells a wait from a preemption.
thread_time this_thread_time() noexcept {
    return {};
}

} // namespace simhost::os
