#include "tools/simhost/os/memory.hpp"

#include "tools/simhost/os/windows/text.hpp"

#include <windows.h>

namespace simhost::os {

std::size_t page_size() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.dwPageSize;
}

std::byte* reserve_pages(std::size_t bytes) {
    return static_cast<std::byte*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
}

void release_pages(std::byte* at, std::size_t) {
    VirtualFree(at, 0, MEM_RELEASE);
}

std::byte* reserve_dense_pages(std::size_t bytes) {
    // Large pages need a privilege a module's host seldom has: ordinary ones.
    return reserve_pages(bytes);
}

bool open_pages(std::byte* at, std::size_t bytes) {
    // Pages only reserved cannot be given a protection: they are committed instead.
    DWORD before = 0;
    if (VirtualProtect(at, bytes, PAGE_READWRITE, &before) != FALSE) return true;
    return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

bool close_pages(std::byte* at, std::size_t bytes) {
    DWORD before = 0;
    return VirtualProtect(at, bytes, PAGE_NOACCESS, &before) != FALSE;
}

bool trap_pages(std::byte*, std::size_t) {
    return false;
}

bool untrap_pages(std::byte*, std::size_t) {
    return false;
}

void* process_heap() {
    return GetProcessHeap();
}

void prefault(void* start, std::size_t bytes) noexcept {
    // Windows maps a committed page on its first write either way.
    (void)start, (void)bytes;
}

void prefault_shared(void* start, std::size_t bytes) noexcept {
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
