/*
 * Reads the calling thread's scheduler statistics from the kernel; a failure gives a default
 * result.
 */
#include "tools/simhost/os/thread_time.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace simhost::os {

// Opened once for each thread that asks.
thread_time this_thread_time() noexcept {
    thread_local const int file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    char line[96];
    // Offset 0 rereads current figures through the descriptor kept open.
    const ssize_t got = ::pread(file, line, sizeof line - 1, 0);
    if (got <= 0) return {};
    line[got] = '\0';
    return from_schedstat(line);
}

} // namespace simhost::os
