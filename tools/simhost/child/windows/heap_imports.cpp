// The heap functions of the Windows C runtime beyond the C standard's (the aligned allocations, a
// block's size, the copies of strings) and those of the process heap.
#include "tools/simhost/child/heap_replacements.hpp"
#include "tools/simhost/os/memory.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <limits>

namespace simhost::heap_replacements {

namespace {

// The system's heap functions are stdcall, which 64-bit Windows ignores.
#define SIMHOST_WINAPI __stdcall

// Each row gives a slot, an imported name and its replacement. The list is expanded twice, into
// the enum and into the table of imports, so a new row gets its index, its place in originals and
// its table entry together, in the same order.
#define SIMHOST_PLATFORM_IMPORTS(X)                                                                \
    X(msize, "_msize", r_usable_size)                                                              \
    X(strdup_, "_strdup", r_strdup)                                                                \
    X(plain_strdup, "strdup", r_strdup)                                                            \
    X(aligned_malloc, "_aligned_malloc", r_aligned_malloc)                                         \
    X(aligned_realloc, "_aligned_realloc", r_aligned_realloc)                                      \
    X(aligned_free, "_aligned_free", r_forwarding_free<aligned_free>)                              \
    X(recalloc, "_recalloc", r_recalloc)                                                           \
    X(expand, "_expand", r_expand)                                                                 \
    X(heap_alloc, "HeapAlloc", r_heap_alloc)                                                       \
    X(heap_free, "HeapFree", r_heap_free)                                                          \
    X(heap_realloc, "HeapReAlloc", r_heap_realloc)                                                 \
    X(heap_size, "HeapSize", r_heap_size)

enum import : std::size_t {
#define SIMHOST_IMPORT_ENUM(slot, name, replacement) slot,
    SIMHOST_PLATFORM_IMPORTS(SIMHOST_IMPORT_ENUM)
#undef SIMHOST_IMPORT_ENUM
        import_count
};

// What each slot held before: where a block that is not simhost's goes back to.
std::array<void*, import_count> originals{};

// The cast checks nothing: Fn must match the signature and calling convention of the function
// whose slot is named.
template <class Fn> Fn original(import i) {
    return reinterpret_cast<Fn>(originals[i]);
}

// The slot is a template parameter because the replacement must keep the plain signature of a free
// function. A foreign block goes to the original in that slot; with none recorded, it stays
// allocated.
template <import I> void r_forwarding_free(void* p) {
    if (p == nullptr) return;
    if (heap->owns(p)) {
        heap->release(p);
    } else if (originals[I] != nullptr) {
        original<void (*)(void*)>(I)(p);
    }
}

std::size_t r_usable_size(void* p) {
    if (heap->owns(p)) return heap->size_of(p);
    return original<std::size_t (*)(void*)>(msize)(p);
}

void* r_aligned_malloc(std::size_t n, std::size_t alignment) {
    return heap->allocate(n, alignment);
}

// Null acts as a plain allocation, and a block from elsewhere stays with the runtime's own
// function.
void* r_aligned_realloc(void* p, std::size_t n, std::size_t alignment) {
    if (p == nullptr) return heap->allocate(n, alignment);
    if (!heap->owns(p)) {
        return original<void* (*)(void*, std::size_t, std::size_t)>(aligned_realloc)(p, n,
                                                                                     alignment);
    }
    // Null here means the block is gone, not that an allocation failed.
    if (n == 0) {
        heap->release(p);
        return nullptr;
    }
    return heap->reallocate(p, n, alignment);
}

void* r_recalloc(void* p, std::size_t n, std::size_t size) {
    if (p != nullptr && !heap->owns(p)) {
        return original<void* (*)(void*, std::size_t, std::size_t)>(recalloc)(p, n, size);
    }
    // Dividing finds an overflow before the product can wrap: in 64 bits, n = 2^61 with size 16
    // would wrap to 0, but exceeds the limit of 2^60 - 1. Size 0 is tested first to avoid dividing
    // by zero, and a refusal leaves p untouched.
    if (size != 0 && n > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    // Read before reallocating, after which p may no longer be valid.
    const std::size_t old = p != nullptr ? heap->size_of(p) : 0;
    auto* grown = static_cast<std::byte*>(p != nullptr ? heap->reallocate(p, n * size)
                                                       : heap->allocate(n * size));
    // Only the added tail is cleared: from 32 bytes to 10 elements of 8, the 48 bytes from offset
    // 32. Without the comparison, shrinking would make the subtraction wrap.
    if (grown != nullptr && n * size > old) std::memset(grown + old, 0, n * size - old);
    return grown;
}

void* r_expand(void* p, std::size_t n) {
    // Never in place: the block stays as it is, as when the runtime has no room beside it.
    if (heap->owns(p)) return nullptr;
    return original<void* (*)(void*, std::size_t)>(expand)(p, n);
}

using heap_handle = void*;
constexpr unsigned long heap_zero_memory = 0x8;
constexpr unsigned long heap_realloc_in_place_only = 0x10;

// Only the process heap is taken over. A private heap keeps its own blocks, since HeapDestroy
// frees them all with it.
SIMHOST_WINAPI void* r_heap_alloc(heap_handle h, unsigned long flags, std::size_t n) {
    if (h != os::process_heap()) {
        return original<SIMHOST_WINAPI void* (*)(heap_handle, unsigned long, std::size_t)>(
            heap_alloc)(h, flags, n);
    }
    return heap->allocate(n, 16, (flags & heap_zero_memory) != 0);
}

// The block decides here, not the handle, so one the system allocated still returns to it. Null
// goes there too, and gets the system's answer.
SIMHOST_WINAPI int r_heap_free(heap_handle h, unsigned long flags, void* p) {
    if (p == nullptr || !heap->owns(p)) {
        return original<SIMHOST_WINAPI int (*)(heap_handle, unsigned long, void*)>(heap_free)(
            h, flags, p);
    }
    heap->release(p);
    return 1;
}

SIMHOST_WINAPI void* r_heap_realloc(heap_handle h, unsigned long flags, void* p, std::size_t n) {
    if (!heap->owns(p)) {
        return original<SIMHOST_WINAPI void* (*)(heap_handle, unsigned long, void*, std::size_t)>(
            heap_realloc)(h, flags, p, n);
    }
    // Refused before anything changes, so the caller still holds a valid block of the old size.
    if ((flags & heap_realloc_in_place_only) != 0) return nullptr;
    const std::size_t old = heap->size_of(p);
    auto* moved = static_cast<std::byte*>(heap->reallocate(p, n));
    if (moved != nullptr && (flags & heap_zero_memory) != 0 && n > old) {
        std::memset(moved + old, 0, n - old);
    }
    return moved;
}

SIMHOST_WINAPI std::size_t r_heap_size(heap_handle h, unsigned long flags, const void* p) {
    if (!heap->owns(p)) {
        return original<SIMHOST_WINAPI std::size_t (*)(heap_handle, unsigned long, const void*)>(
            heap_size)(h, flags, p);
    }
    return heap->size_of(p);
}

// The last member of a row is the address of the slot original() reads, so the function stored
// through it is the one that foreign blocks are forwarded to.
const std::array<platform_import, import_count> imports = {{
#define SIMHOST_IMPORT_ROW(slot, name, replacement)                                                \
    {name, reinterpret_cast<void*>(&(replacement)), &originals[slot]},
    SIMHOST_PLATFORM_IMPORTS(SIMHOST_IMPORT_ROW)
#undef SIMHOST_IMPORT_ROW
}};

} // namespace

// The span views a static array, so it stays valid while the program runs.
std::span<const platform_import> platform_imports() {
    return imports;
}

} // namespace simhost::heap_replacements
