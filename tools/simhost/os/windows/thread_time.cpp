#include "tools/simhost/os/thread_time.hpp"

namespace simhost::os {

// Windows tells no thread how long it was kept waiting for a processor. (Under Wine, Linux's
// file that says so can be read through Wine's path to the Unix file system, but the figures it
// gives there take Wine's sleeps for waiting: a module sleeping 50 ms a frame showed 26 ms.)
thread_time this_thread_time() noexcept {
    return {};
}

} // namespace simhost::os
