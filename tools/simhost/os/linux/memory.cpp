#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ATS_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ATS_ADDRESS_SANITIZER 1
#endif
#if ATS_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#else
#define ATS_ADDRESS_SANITIZER 0
#endif

#include "tools/simhost/os/memory.hpp"

#include "tools/simhost/os/linux/descriptors.hpp"

#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#if ATS_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace simhost::os {

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::byte* reserve_pages(std::size_t bytes) {
    void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return at == MAP_FAILED ? nullptr : static_cast<std::byte*>(at);
}

void release_pages(std::byte* at, std::size_t bytes) {
    munmap(at, bytes);
}

std::byte* reserve_dense_pages(std::size_t bytes) {
    // Reserved a large page more, and trimmed to the boundary: the system gives a region a large
    // page only where one fits aligned.
    constexpr std::size_t large = std::size_t{2} << 20;
    std::byte* const reserved = reserve_pages(bytes + large);
    if (reserved == nullptr) return nullptr;
    const auto low = reinterpret_cast<uintptr_t>(reserved);
    const uintptr_t aligned = (low + large - 1) / large * large;
    // The addresses are the reservation's own.
    // NOLINTBEGIN(performance-no-int-to-ptr)
    if (aligned > low) munmap(reserved, aligned - low);
    if (const uintptr_t end = aligned + bytes; end < low + bytes + large) {
        munmap(reinterpret_cast<void*>(end), low + bytes + large - end);
    }
    auto* const at = reinterpret_cast<std::byte*>(aligned);
    // NOLINTEND(performance-no-int-to-ptr)
    madvise(at, bytes, MADV_HUGEPAGE);
    return at;
}

bool open_pages(std::byte* at, std::size_t bytes) {
    return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
}

bool close_pages(std::byte* at, std::size_t bytes) {
    return mprotect(at, bytes, PROT_NONE) == 0;
}

// Guard markers in the page tables (Linux 6.13): a system's headers may be older than its kernel,
// which refuses advice it does not know.
#if !defined(MADV_GUARD_INSTALL)
#define MADV_GUARD_INSTALL 102
#define MADV_GUARD_REMOVE 103
#endif

bool trap_pages(std::byte* at, std::size_t bytes) {
    return madvise(at, bytes, MADV_GUARD_INSTALL) == 0;
}

bool untrap_pages(std::byte* at, std::size_t bytes) {
    return madvise(at, bytes, MADV_GUARD_REMOVE) == 0;
}

void* process_heap() {
    return nullptr;
}

namespace {

// The pages of [start, start + bytes) mapped in one go with the advice given; older kernels
// refuse it, and the pages then fault in one by one as before.
void populate(void* start, std::size_t bytes, int advice) noexcept {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<uintptr_t>(start) / page * page;
    const uintptr_t to = reinterpret_cast<uintptr_t>(start) + bytes;
    // The address is the mapping's own, rounded down to its page.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    madvise(reinterpret_cast<void*>(from), to - from, advice);
}

} // namespace

void prefault(void* start, std::size_t bytes) noexcept {
#if defined(MADV_POPULATE_WRITE)
    populate(start, bytes, MADV_POPULATE_WRITE);
#else
    (void)start, (void)bytes;
#endif
}

// A shared mapping's pages, whose writes the system does not track, are mapped writable by a read
// fault, and a read fault maps the pages around it too: a third of the time of a write populate.
void prefault_shared(void* start, std::size_t bytes) noexcept {
#if defined(MADV_POPULATE_READ)
    populate(start, bytes, MADV_POPULATE_READ);
#else
    (void)start, (void)bytes;
#endif
}

int64_t heap_in_use() {
#if ATS_ADDRESS_SANITIZER
    // The sanitizer's allocator serves every allocation; glibc's arenas stay empty.
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

} // namespace simhost::os
