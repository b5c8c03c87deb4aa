// The heap functions of Linux's C library beyond the C runtime's own: the aligned allocations, a
// block's usable size, and the copies of strings.
#include "tools/simhost/child/heap_replacements.hpp"
#include "tools/simhost/os/memory.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace simhost::heap_replacements {

namespace {

// Each row gives the enum slot, the imported name and the replacement. strdup and __strdup share a
// replacement but keep separate slots, so each former pointer is saved on its own.
#define SIMHOST_PLATFORM_IMPORTS(X)                                                                \
    X(reallocarray_, "reallocarray", r_reallocarray)                                               \
    X(posix_memalign_, "posix_memalign", r_posix_memalign)                                         \
    X(aligned_alloc_, "aligned_alloc", r_aligned_alloc)                                            \
    X(memalign_, "memalign", r_memalign)                                                           \
    X(valloc_, "valloc", r_valloc)                                                                 \
    X(usable_size, "malloc_usable_size", r_usable_size)                                            \
    X(strdup_, "strdup", r_strdup)                                                                 \
    X(internal_strdup, "__strdup", r_strdup)                                                       \
    X(strndup_, "strndup", r_strndup)

enum import : std::size_t {
#define SIMHOST_IMPORT_ENUM(slot, name, replacement) slot,
    SIMHOST_PLATFORM_IMPORTS(SIMHOST_IMPORT_ENUM)
#undef SIMHOST_IMPORT_ENUM
        import_count
};

// What each slot held before: where a block that is not simhost's goes back to.
std::array<void*, import_count> originals{};

// Fn must be the exact type of the function in that slot; the cast checks nothing.
template <class Fn> Fn original(import i) {
    return reinterpret_cast<Fn>(originals[i]);
}

// An owned block reports the size asked for, not the room it has: a 20-byte request packed into 32
// bytes gives 20, as the remaining bytes hold canaries that a write would disturb.
std::size_t r_usable_size(void* p) {
    if (p == nullptr) return 0;
    if (heap->owns(p)) return heap->size_of(p);
    return original<std::size_t (*)(void*)>(usable_size)(p);
}

void* r_reallocarray(void* p, std::size_t n, std::size_t size) {
    // Without this the product could wrap: 2^60 elements of 16 bytes come to 0 in 64 bits. On
    // refusal p stays as it was; the test for 0 avoids dividing by it.
    if (size != 0 && n > std::numeric_limits<std::size_t>::max() / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return r_realloc(p, n * size);
}

int r_posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    // Checked here because allocate() would quietly raise a small alignment to 16. An alignment of
    // 24 fails, as 24 & 23 is 16. The error is the result, not errno.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = heap->allocate(n, alignment);
    // The heap refuses what it has no room for, such as a block over 1 GB. The system's block is
    // then not owned, which is how later calls tell the two apart.
    if (p == nullptr) {
        return original<int (*)(void**, std::size_t, std::size_t)>(posix_memalign_)(out, alignment,
                                                                                    n);
    }
    *out = p;
    return 0;
}

// allocate() also returns null for an alignment that is not a power of two, so the original
// function decides how to answer that.
void* r_aligned_alloc(std::size_t alignment, std::size_t n) {
    if (void* p = heap->allocate(n, alignment)) return p;
    return original<void* (*)(std::size_t, std::size_t)>(aligned_alloc_)(alignment, n);
}

void* r_memalign(std::size_t alignment, std::size_t n) {
    if (void* p = heap->allocate(n, alignment)) return p;
    return original<void* (*)(std::size_t, std::size_t)>(memalign_)(alignment, n);
}

void* r_valloc(std::size_t n) {
    // With 4096-byte pages, 100 bytes on pages of their own take two: the block starts the second,
    // and canaries fill the 3996 bytes after it.
    return heap->allocate(n, os::page_size());
}

char* r_strndup(const char* s, std::size_t most) {
    // Reads at most `most` bytes, so s needs no terminator within them. For "hello" and 3, n is 3
    // and the copy takes 4 bytes.
    const std::size_t n = strnlen(s, most);
    auto* copy = static_cast<char*>(r_malloc(n + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, s, n);
    copy[n] = '\0';
    return copy;
}

// Each row carries the address of its own originals entry, where the slot's former pointer is to
// be kept for original() to read.
const std::array<platform_import, import_count> imports = {{
#define SIMHOST_IMPORT_ROW(slot, name, replacement)                                                \
    {name, reinterpret_cast<void*>(&(replacement)), &originals[slot]},
    SIMHOST_PLATFORM_IMPORTS(SIMHOST_IMPORT_ROW)
#undef SIMHOST_IMPORT_ROW
}};

} // namespace

std::span<const platform_import> platform_imports() {
    // The table has static storage, so the span stays valid after the return.
    return imports;
}

} // namespace simhost::heap_replacements
