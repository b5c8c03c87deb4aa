// How long the calling thread has waited for a processor while it could run: the time the
// machine's other work took from it, apart from the time it ran or waited of its own accord (a
// sleep, a lock, a blocking write). Where the system does not say, nothing is known.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace simhost::os {

struct thread_time {
    bool known = false;
    int64_t kept_waiting_ns = 0; // runnable, but another thread had the processor
};

thread_time this_thread_time() noexcept;

// Linux's scheduler statistics of a thread, one line: the time it ran, the time it waited on a
// run queue, and its time slices. Nothing known when the line is not that.
inline thread_time from_schedstat(const char* line) noexcept {
    char* end = nullptr;
    std::strtoll(line, &end, 10);
    if (end == line) return {};
    const char* waiting = end;
    const long long kept_waiting = std::strtoll(waiting, &end, 10);
    if (end == waiting) return {};
    return {true, kept_waiting};
}

// The part of a call's `wall_ns`, between the two readings, that was the module's own doing: the
// wall clock's time less what the thread spent kept waiting for a processor, for a busy machine's
// other work is not the module's. Readings that cannot be right (more waiting than the call
// lasted: the module may have written over what simhost reads) count the whole call.
inline int64_t own_time(int64_t wall_ns, const thread_time& before,
                        const thread_time& after) noexcept {
    if (!before.known || !after.known) return wall_ns;
    const int64_t waited = after.kept_waiting_ns - before.kept_waiting_ns;
    if (waited < 0 || waited > wall_ns) return wall_ns;
    return wall_ns - waited;
}

} // namespace simhost::os
