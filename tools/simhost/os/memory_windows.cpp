#include "tools/simhost/os/memory.hpp"

#include "tools/simhost/os/windows_text.hpp"

#include <windows.h>

namespace simhost::os {

guarded_memory allocate_guarded(std::size_t elements, int32_t fill, std::string& error) {
    guarded_memory memory;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    const std::size_t guard = std::size_t{1} << 20;
    const std::size_t bytes = elements * sizeof(int32_t);
    const std::size_t pages = (bytes + page - 1) / page * page;
    const std::size_t total = guard + pages + guard;
    auto* low = static_cast<std::byte*>(VirtualAlloc(nullptr, total, MEM_RESERVE, PAGE_NOACCESS));
    if (low == nullptr) {
        error = "cannot reserve the host arrays: " + last_error_text();
        return memory;
    }
    if (pages > 0 && VirtualAlloc(low + guard, pages, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        error = "cannot commit the host arrays: " + last_error_text();
        VirtualFree(low, 0, MEM_RELEASE);
        return memory;
    }
    // The array ends where its pages end, so that the first element past it traps.
    memory.elements = reinterpret_cast<int32_t*>(low + guard + pages - bytes);
    memory.slack = reinterpret_cast<int32_t*>(low + guard);
    memory.slack_count = (pages - bytes) / sizeof(int32_t);
    for (std::size_t i = 0; i < memory.slack_count; ++i)
        memory.slack[i] = fill;
    memory.low = low;
    memory.high = low + total;
    return memory;
}

void prefault(void* start, std::size_t bytes) noexcept {
    // Windows maps a committed page on its first write either way.
    (void)start, (void)bytes;
}

int64_t heap_in_use() {
    // The bytes in use in every heap of the process, the C runtime's among them, as the heaps
    // themselves count them.
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    if (count == 0 || count > 256) return -1;
    int64_t in_use = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (HeapLock(heaps[i]) == FALSE) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry) != FALSE) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) in_use += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return in_use;
}

} // namespace simhost::os
