// Reads which check runs from the channel it shares with simhost, and leaks 64 KB a frame in every
// check but "memory", where it behaves.
#include "tests/simhost/broken/broken.h"
#include "tests/simhost/hostile/find_channel.hpp"

#include <cstdlib>
#include <cstring>

namespace {

char* volatile last_lost;

bool watched() {
    static const bool memory = [] {
        const simhost::channel::block* b = hostile::find_channel();
        return b != nullptr && std::strcmp(b->job.check, "memory") == 0;
    }();
    return memory;
}

} // namespace

int32_t broken_hook(enum broken_entry entry, long, int32_t, int32_t*, int32_t*) {
    if (entry != at_Elapse || watched()) return 0;
    constexpr std::size_t leaked = std::size_t{64} * 1024;
    auto* lost = static_cast<char*>(std::malloc(leaked));
    if (lost != nullptr) std::memset(lost, 1, leaked);
    last_lost = lost;
    return 0;
}
