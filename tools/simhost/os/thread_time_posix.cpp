#include "tools/simhost/os/thread_time.hpp"

#include <sys/resource.h>

namespace simhost::os {

thread_time this_thread_time() noexcept {
#if defined(RUSAGE_THREAD)
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return {};
    const auto ns = [](const timeval& t) {
        return int64_t{t.tv_sec} * 1000000000 + int64_t{t.tv_usec} * 1000;
    };
    return {true, ns(usage.ru_utime) + ns(usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw};
#else
    return {};
#endif
}

} // namespace simhost::os
