#include "tools/simhost/os/thread_time.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace simhost::os {

// Linux's scheduler statistics of the thread: the time it ran, the time it waited on a run queue,
// and its time slices, in one line. Opened once for each thread that asks.
thread_time this_thread_time() noexcept {
    thread_local const int file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    char line[96];
    const ssize_t got = ::pread(file, line, sizeof line - 1, 0);
    if (got <= 0) return {};
    line[got] = '\0';
    char* end = nullptr;
    std::strtoll(line, &end, 10);
    if (end == line) return {};
    const char* waiting = end;
    const long long kept_waiting = std::strtoll(waiting, &end, 10);
    if (end == waiting) return {};
    return {true, kept_waiting};
}

} // namespace simhost::os
