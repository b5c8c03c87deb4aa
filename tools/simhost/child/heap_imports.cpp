#include "tools/simhost/child/heap_imports.hpp"

#include "tools/simhost/os/memory.hpp"
#include "tools/simhost/os/module_image.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace simhost {

namespace {

// The heap every replacement serves; set once, before the module's imports point here.
module_heap* heap = nullptr;

// How operator new's size parameter is mangled: unsigned long, unsigned long long or unsigned int.
#if defined(_WIN64)
#define SIMHOST_SIZE "y"
#elif defined(_WIN32) || defined(__i386__)
#define SIMHOST_SIZE "j"
#else
#define SIMHOST_SIZE "m"
#endif
#define SIMHOST_NOTHROW "RKSt9nothrow_t"
#define SIMHOST_ALIGN "St11align_val_t"

#if defined(_WIN32) && defined(__i386__)
#define SIMHOST_WINAPI __attribute__((stdcall))
#else
#define SIMHOST_WINAPI
#endif

// Each import by the name the module imports it by: its slot here, its name, its replacement.
// The C runtime's, then operator new and delete, then the platform's own.
#define SIMHOST_C_IMPORTS(X)                                                                       \
    X(malloc_, "malloc", r_malloc)                                                                 \
    X(calloc_, "calloc", r_calloc)                                                                 \
    X(realloc_, "realloc", r_realloc)                                                              \
    X(free_, "free", r_free)
#define SIMHOST_CXX_IMPORTS(X)                                                                     \
    X(new_, "_Znw" SIMHOST_SIZE, r_new<new_>)                                                      \
    X(new_array, "_Zna" SIMHOST_SIZE, r_new<new_array>)                                            \
    X(new_nothrow, "_Znw" SIMHOST_SIZE SIMHOST_NOTHROW, r_new_nothrow<new_nothrow>)                \
    X(new_array_nothrow, "_Zna" SIMHOST_SIZE SIMHOST_NOTHROW, r_new_nothrow<new_array_nothrow>)    \
    X(new_aligned, "_Znw" SIMHOST_SIZE SIMHOST_ALIGN, r_new_aligned<new_aligned>)                  \
    X(new_array_aligned, "_Zna" SIMHOST_SIZE SIMHOST_ALIGN, r_new_aligned<new_array_aligned>)      \
    X(new_aligned_nothrow, "_Znw" SIMHOST_SIZE SIMHOST_ALIGN SIMHOST_NOTHROW,                      \
      r_new_aligned_nothrow<new_aligned_nothrow>)                                                  \
    X(new_array_aligned_nothrow, "_Zna" SIMHOST_SIZE SIMHOST_ALIGN SIMHOST_NOTHROW,                \
      r_new_aligned_nothrow<new_array_aligned_nothrow>)                                            \
    X(delete_, "_ZdlPv", r_delete<delete_>)                                                        \
    X(delete_array, "_ZdaPv", r_delete<delete_array>)                                              \
    X(delete_sized, "_ZdlPv" SIMHOST_SIZE, (r_delete_with<delete_sized, std::size_t>))             \
    X(delete_array_sized, "_ZdaPv" SIMHOST_SIZE, (r_delete_with<delete_array_sized, std::size_t>)) \
    X(delete_nothrow, "_ZdlPv" SIMHOST_NOTHROW, (r_delete_with<delete_nothrow, nothrow_ref>))      \
    X(delete_array_nothrow, "_ZdaPv" SIMHOST_NOTHROW,                                              \
      (r_delete_with<delete_array_nothrow, nothrow_ref>))                                          \
    X(delete_aligned, "_ZdlPv" SIMHOST_ALIGN, (r_delete_with<delete_aligned, std::align_val_t>))   \
    X(delete_array_aligned, "_ZdaPv" SIMHOST_ALIGN,                                                \
      (r_delete_with<delete_array_aligned, std::align_val_t>))                                     \
    X(delete_sized_aligned, "_ZdlPv" SIMHOST_SIZE SIMHOST_ALIGN,                                   \
      (r_delete_with<delete_sized_aligned, std::size_t, std::align_val_t>))                        \
    X(delete_array_sized_aligned, "_ZdaPv" SIMHOST_SIZE SIMHOST_ALIGN,                             \
      (r_delete_with<delete_array_sized_aligned, std::size_t, std::align_val_t>))                  \
    X(delete_aligned_nothrow, "_ZdlPv" SIMHOST_ALIGN SIMHOST_NOTHROW,                              \
      (r_delete_with<delete_aligned_nothrow, std::align_val_t, nothrow_ref>))                      \
    X(delete_array_aligned_nothrow, "_ZdaPv" SIMHOST_ALIGN SIMHOST_NOTHROW,                        \
      (r_delete_with<delete_array_aligned_nothrow, std::align_val_t, nothrow_ref>))
#if defined(_WIN32)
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
#else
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
#endif
#define SIMHOST_HEAP_IMPORTS(X)                                                                    \
    SIMHOST_C_IMPORTS(X) SIMHOST_CXX_IMPORTS(X) SIMHOST_PLATFORM_IMPORTS(X)

enum import : std::size_t {
#define SIMHOST_IMPORT_ENUM(slot, name, replacement) slot,
    SIMHOST_HEAP_IMPORTS(SIMHOST_IMPORT_ENUM)
#undef SIMHOST_IMPORT_ENUM
        import_count
};

// What each slot held before: where a block that is not simhost's goes back to.
std::array<void*, import_count> originals{};

using nothrow_ref = const std::nothrow_t&;

template <class Fn> Fn original(import i) {
    return reinterpret_cast<Fn>(originals[i]);
}

// The C library's own functions, for a block not simhost's when the module does not import the
// function that takes it back.
void* plain_malloc(std::size_t n) {
    return std::malloc(n);
}
void plain_free(void* p) {
    std::free(p);
}

void* r_malloc(std::size_t n) {
    if (void* p = heap->allocate(n)) return p;
    return (originals[malloc_] != nullptr ? original<void* (*)(std::size_t)>(malloc_)
                                          : plain_malloc)(n);
}

void* r_calloc(std::size_t n, std::size_t size) {
    if (size != 0 && n > std::numeric_limits<std::size_t>::max() / size) {
        errno = ENOMEM;
        return nullptr;
    }
    if (void* p = heap->allocate(n * size, 16, true)) return p;
    return original<void* (*)(std::size_t, std::size_t)>(calloc_)(n, size);
}

void* r_realloc(void* p, std::size_t n) {
    if (p == nullptr) return r_malloc(n);
    if (!heap->owns(p)) return original<void* (*)(void*, std::size_t)>(realloc_)(p, n);
    if (n == 0) {
        // As the C runtimes of both platforms do: the block is freed.
        heap->release(p);
        return nullptr;
    }
    return heap->reallocate(p, n);
}

void r_free(void* p) {
    if (p == nullptr) return;
    if (heap->owns(p)) {
        heap->release(p);
    } else {
        (originals[free_] != nullptr ? original<void (*)(void*)>(free_) : plain_free)(p);
    }
}

template <import I> void* r_new(std::size_t n) {
    if (void* p = heap->allocate(n)) return p;
    if (originals[I] != nullptr) return original<void* (*)(std::size_t)>(I)(n);
    throw std::bad_alloc();
}

template <import I> void* r_new_nothrow(std::size_t n, nothrow_ref nothrow) noexcept {
    if (void* p = heap->allocate(n)) return p;
    return original<void* (*)(std::size_t, nothrow_ref) noexcept>(I)(n, nothrow);
}

template <import I> void* r_new_aligned(std::size_t n, std::align_val_t a) {
    if (void* p = heap->allocate(n, static_cast<std::size_t>(a))) return p;
    if (originals[I] != nullptr) return original<void* (*)(std::size_t, std::align_val_t)>(I)(n, a);
    throw std::bad_alloc();
}

template <import I>
void* r_new_aligned_nothrow(std::size_t n, std::align_val_t a, nothrow_ref nothrow) noexcept {
    if (void* p = heap->allocate(n, static_cast<std::size_t>(a))) return p;
    return original<void* (*)(std::size_t, std::align_val_t, nothrow_ref) noexcept>(I)(n, a,
                                                                                       nothrow);
}

template <import I> void r_delete(void* p) noexcept {
    if (p == nullptr) return;
    if (heap->owns(p)) {
        heap->release(p);
    } else if (originals[I] != nullptr) {
        original<void (*)(void*)>(I)(p);
    }
}

template <import I, class... Extra> void r_delete_with(void* p, Extra... extra) noexcept {
    if (p == nullptr) return;
    if (heap->owns(p)) {
        heap->release(p);
    } else if (originals[I] != nullptr) {
        original<void (*)(void*, Extra...)>(I)(p, extra...);
    }
}

template <import I> void r_forwarding_free(void* p) {
    if (p == nullptr) return;
    if (heap->owns(p)) {
        heap->release(p);
    } else if (originals[I] != nullptr) {
        original<void (*)(void*)>(I)(p);
    }
}

std::size_t r_usable_size(void* p);

char* r_strdup(const char* s) {
    const std::size_t n = std::strlen(s) + 1;
    auto* copy = static_cast<char*>(r_malloc(n));
    if (copy != nullptr) std::memcpy(copy, s, n);
    return copy;
}

#if defined(_WIN32)

std::size_t r_usable_size(void* p) {
    if (heap->owns(p)) return heap->size_of(p);
    return original<std::size_t (*)(void*)>(msize)(p);
}

void* r_aligned_malloc(std::size_t n, std::size_t alignment) {
    return heap->allocate(n, alignment);
}

void* r_aligned_realloc(void* p, std::size_t n, std::size_t alignment) {
    if (p == nullptr) return heap->allocate(n, alignment);
    if (!heap->owns(p)) {
        return original<void* (*)(void*, std::size_t, std::size_t)>(aligned_realloc)(p, n,
                                                                                     alignment);
    }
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
    if (size != 0 && n > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    const std::size_t old = p != nullptr ? heap->size_of(p) : 0;
    auto* grown = static_cast<std::byte*>(p != nullptr ? heap->reallocate(p, n * size)
                                                       : heap->allocate(n * size));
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

SIMHOST_WINAPI void* r_heap_alloc(heap_handle h, unsigned long flags, std::size_t n) {
    if (h != os::process_heap()) {
        return original<SIMHOST_WINAPI void* (*)(heap_handle, unsigned long, std::size_t)>(
            heap_alloc)(h, flags, n);
    }
    return heap->allocate(n, 16, (flags & heap_zero_memory) != 0);
}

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

#else

std::size_t r_usable_size(void* p) {
    if (p == nullptr) return 0;
    if (heap->owns(p)) return heap->size_of(p);
    return original<std::size_t (*)(void*)>(usable_size)(p);
}

void* r_reallocarray(void* p, std::size_t n, std::size_t size) {
    if (size != 0 && n > std::numeric_limits<std::size_t>::max() / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return r_realloc(p, n * size);
}

int r_posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = heap->allocate(n, alignment);
    if (p == nullptr) {
        return original<int (*)(void**, std::size_t, std::size_t)>(posix_memalign_)(out, alignment,
                                                                                    n);
    }
    *out = p;
    return 0;
}

void* r_aligned_alloc(std::size_t alignment, std::size_t n) {
    if (void* p = heap->allocate(n, alignment)) return p;
    return original<void* (*)(std::size_t, std::size_t)>(aligned_alloc_)(alignment, n);
}

void* r_memalign(std::size_t alignment, std::size_t n) {
    if (void* p = heap->allocate(n, alignment)) return p;
    return original<void* (*)(std::size_t, std::size_t)>(memalign_)(alignment, n);
}

void* r_valloc(std::size_t n) {
    return heap->allocate(n, os::page_size());
}

char* r_strndup(const char* s, std::size_t most) {
    const std::size_t n = strnlen(s, most);
    auto* copy = static_cast<char*>(r_malloc(n + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, s, n);
    copy[n] = '\0';
    return copy;
}

#endif

} // namespace

module_heap::options heap_options(const channel::job_spec& job) {
    module_heap::options o;
    if (job.heap_fill != 0) o.fresh_fill = static_cast<uint8_t>(job.heap_fill);
    if (job.heap_freed_fill != 0) o.freed_fill = static_cast<uint8_t>(job.heap_freed_fill);
    o.guard_one_in = std::max<uint32_t>(job.heap_guard_one_in, 1);
    o.guard_seed = job.seed;
    return o;
}

bool name_heap_address(const module_heap& served, uintptr_t address,
                       channel::heap_fault_record& record, int64_t& offset) noexcept {
    heap_place place;
    if (!served.place_of(address, place)) return false;
    record.block_size = place.block_size;
    record.offset = place.offset;
    record.allocated_call = place.allocated.call;
    record.allocated_entry = place.allocated.entry;
    record.freed_call = place.freed.call;
    record.freed_entry = place.freed.entry;
    record.is_freed = place.is_freed ? 1 : 0;
    offset = place.offset;
    return true;
}

int serve_module_heap(os::library_handle module, module_heap& served, std::string& error) {
    heap = &served;
    std::array<os::import_patch, import_count> patches = {{
#define SIMHOST_IMPORT_PATCH(slot, name, replacement)                                              \
    {name, reinterpret_cast<void*>(&(replacement))},
        SIMHOST_HEAP_IMPORTS(SIMHOST_IMPORT_PATCH)
#undef SIMHOST_IMPORT_PATCH
    }};
    return os::patch_imports(module, patches, originals, error);
}

} // namespace simhost
