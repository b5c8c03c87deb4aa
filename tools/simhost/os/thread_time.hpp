// What the processor gave the calling thread: the time it ran, and how often it gave the
// processor up of its own accord (it slept, waited or blocked) or had it taken away (the machine
// ran something else). Where the system does not tell these apart, nothing is known.
#pragma once

#include <algorithm>
#include <cstdint>

namespace simhost::os {

struct thread_time {
    bool known = false;
    int64_t running_ns = 0; // user and system time of the thread
    int64_t gave_up = 0;    // voluntary context switches
    int64_t taken_away = 0; // involuntary context switches
};

thread_time this_thread_time() noexcept;

// The part of a call's `wall_ns`, between the two readings, that was the module's own doing:
// all of it when the thread waited of its own accord (a sleep, a lock, a blocking write) or was
// never interrupted; only the time it ran when the processor was taken from it and it never
// waited, for a busy machine's other work is not the module's.
inline int64_t own_time(int64_t wall_ns, const thread_time& before,
                        const thread_time& after) noexcept {
    if (!before.known || !after.known) return wall_ns;
    if (after.gave_up != before.gave_up || after.taken_away == before.taken_away) return wall_ns;
    return std::min(wall_ns, after.running_ns - before.running_ns);
}

} // namespace simhost::os
