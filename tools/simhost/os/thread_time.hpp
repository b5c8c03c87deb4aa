// How long the calling thread has waited for a processor while it could run: the time the
// machine's other work took from it, apart from the time it ran or waited of its own accord (a
// sleep, a lock, a blocking write). Where the system does not say, nothing is known.
#pragma once

#include <algorithm>
#include <cstdint>

namespace simhost::os {

struct thread_time {
    bool known = false;
    int64_t kept_waiting_ns = 0; // runnable, but another thread had the processor
};

thread_time this_thread_time() noexcept;

// The part of a call's `wall_ns`, between the two readings, that was the module's own doing: the
// wall clock's time less what the thread spent kept waiting for a processor, for a busy machine's
// other work is not the module's.
inline int64_t own_time(int64_t wall_ns, const thread_time& before,
                        const thread_time& after) noexcept {
    if (!before.known || !after.known) return wall_ns;
    return std::clamp<int64_t>(wall_ns - (after.kept_waiting_ns - before.kept_waiting_ns), 0,
                               wall_ns);
}

} // namespace simhost::os
