// The host's guarded arrays, from the platform's pages.
#include "tools/simhost/os/memory.hpp"

namespace simhost::os {

guarded_memory allocate_guarded(std::size_t elements, int32_t fill, bool at_start,
                                std::string& error) {
    guarded_memory memory;
    const std::size_t page = page_size();
    const std::size_t guard = std::size_t{1} << 20;
    const std::size_t bytes = elements * sizeof(int32_t);
    const std::size_t pages = (bytes + page - 1) / page * page;
    const std::size_t total = guard + pages + guard;
    std::byte* low = reserve_pages(total);
    if (low == nullptr) {
        error = "cannot map the host arrays: the system has no room for " +
                std::to_string(total >> 20) + " MB of pages";
        return memory;
    }
    if (pages > 0 && !open_pages(low + guard, pages)) {
        error = "cannot map the host arrays: the system refused to open their pages";
        release_pages(low, total);
        return memory;
    }
    // Against the upper guard the array ends where its pages end, so that the first element past
    // it traps; against the lower one the element before it does.
    std::byte* first = at_start ? low + guard : low + guard + pages - bytes;
    memory.elements = reinterpret_cast<int32_t*>(first);
    memory.slack = reinterpret_cast<int32_t*>(at_start ? first + bytes : low + guard);
    memory.slack_count = (pages - bytes) / sizeof(int32_t);
    for (std::size_t i = 0; i < memory.slack_count; ++i)
        memory.slack[i] = fill;
    memory.low = low;
    memory.high = low + total;
    memory.pages = low + guard;
    memory.pages_size = pages;
    return memory;
}

void release_guarded(guarded_memory& memory) {
    if (memory.low != nullptr)
        release_pages(memory.low, static_cast<std::size_t>(memory.high - memory.low));
    memory = {};
}

} // namespace simhost::os
