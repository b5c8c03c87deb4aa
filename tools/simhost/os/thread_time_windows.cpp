#include "tools/simhost/os/thread_time.hpp"

namespace simhost::os {

// Windows tells no thread how long it was kept waiting for a processor.
thread_time this_thread_time() noexcept {
    return {};
}

} // namespace simhost::os
