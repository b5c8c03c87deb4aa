/*
 * Puts replacements in the module's import slots, so that its allocations are tried on a
 * module_heap first and go to the function the slot held before when that heap gives nothing.
 * Blocks are freed or resized by whoever owns them, which the heap's owns() decides. One macro
 * list makes both the slot numbers and the patch table, so a number finds the same function in
 * each. serve_module_heap must run before any replacement is called, since it sets the heap and
 * the originals they all share.
 */
#include "tools/simhost/child/heap_imports.hpp"

#include "tools/simhost/os/module_image.hpp"

#include "tools/simhost/child/heap_replacements.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

namespace simhost {

namespace heap_replacements {

// Used by the replacements without a null test. There is one for the process: a second call of
// serve_module_heap would redirect modules already patched.
module_heap* heap = nullptr;

} // namespace heap_replacements

namespace {

using heap_replacements::heap;

// How operator new's size parameter is mangled: as the type std::size_t is, unsigned long, unsigned
// long long or unsigned int. A name below has '#' where the size goes.
static_assert(std::is_same_v<std::size_t, unsigned long> ||
              std::is_same_v<std::size_t, unsigned long long> ||
              std::is_same_v<std::size_t, unsigned int>);
// With 'm', as on 64-bit Linux, "_Znw#" becomes "_Znwm"; with 'y', as on 64-bit Windows, "_Znwy".
// A wrong letter would name a function no module imports.
constexpr char size_code = std::is_same_v<std::size_t, unsigned long>        ? 'm'
                           : std::is_same_v<std::size_t, unsigned long long> ? 'y'
                                                                             : 'j';
#define SIMHOST_SIZE "#"

// A name with the size's code in place of '#', as a constant of its own.
template <std::size_t N> struct mangled_name {
    // Public because a class used as a template argument may have no private members.
    char text[N]{};
    // Not explicit: a template argument "..." makes one.
    constexpr mangled_name(const char (&pattern)[N]) {
        // One character replaces one, so the length stays N, and the terminating zero, which N
        // counts, is copied too.
        for (std::size_t i = 0; i < N; ++i)
            text[i] = pattern[i] == '#' ? size_code : pattern[i];
    }
};
// The pointer stays good for the whole run: a template argument of class type is an object with
// static storage.
template <mangled_name Name> constexpr const char* mangled() {
    return Name.text;
}
// Joined to the names below as adjacent literals: "_Znw" "#" "RKSt9nothrow_t" is one pattern, with
// one '#' to replace.
#define SIMHOST_NOTHROW "RKSt9nothrow_t"
#define SIMHOST_ALIGN "St11align_val_t"

// Each import by the name the module imports it by: its slot here, its name, its replacement.
// The C runtime's, then operator new and delete; then the platform's own (platform_imports).
#define SIMHOST_C_IMPORTS(X)                                                                       \
    X(malloc_, "malloc", r_malloc)                                                                 \
    X(calloc_, "calloc", r_calloc)                                                                 \
    X(realloc_, "realloc", r_realloc)                                                              \
    X(free_, "free", r_free)
// Each slot is also its replacement's template argument, which is how functions sharing one
// template fall back to different originals. A replacement with a comma in its template arguments
// is in parentheses, or the macro would take it as two.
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
#define SIMHOST_HEAP_IMPORTS(X) SIMHOST_C_IMPORTS(X) SIMHOST_CXX_IMPORTS(X)

// Unscoped, so that a slot indexes the arrays directly. import_count must stay last, to equal the
// number of listed imports.
enum import : std::size_t {
#define SIMHOST_IMPORT_ENUM(slot, name, replacement) slot,
    SIMHOST_HEAP_IMPORTS(SIMHOST_IMPORT_ENUM)
#undef SIMHOST_IMPORT_ENUM
        import_count
};

// What each slot held before: where a block that is not simhost's goes back to.
std::array<void*, import_count> originals{};

using nothrow_ref = const std::nothrow_t&;

// The cast is unchecked: Fn must be the exact signature of the function in that slot.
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

} // namespace

namespace heap_replacements {

void* r_malloc(std::size_t n) {
    if (void* p = heap->allocate(n)) return p;
    // r_realloc and r_strdup come here too, so a module that imports no malloc can still reach
    // this line, with an empty slot.
    return (originals[malloc_] != nullptr ? original<void* (*)(std::size_t)>(malloc_)
                                          : plain_malloc)(n);
}

void* r_realloc(void* p, std::size_t n) {
    if (p == nullptr) return r_malloc(n);
    // Only the allocator that made a block knows its size, so a foreign one is resized where it
    // came from and stays foreign.
    if (!heap->owns(p)) return original<void* (*)(void*, std::size_t)>(realloc_)(p, n);
    if (n == 0) {
        // As the C runtimes of both platforms do: the block is freed.
        heap->release(p);
        return nullptr;
    }
    return heap->reallocate(p, n);
}

char* r_strdup(const char* s) {
    // The terminator counts: "abc" takes 4 bytes. As the copy comes from r_malloc, r_free can take
    // it back whichever side served it.
    const std::size_t n = std::strlen(s) + 1;
    auto* copy = static_cast<char*>(r_malloc(n));
    if (copy != nullptr) std::memcpy(copy, s, n);
    return copy;
}

} // namespace heap_replacements

namespace {

using heap_replacements::r_malloc;
using heap_replacements::r_realloc;

void* r_calloc(std::size_t n, std::size_t size) {
    // The product must not wrap. With 64-bit sizes and size 16, the limit is 2^60 - 1, so n = 2^60
    // is refused, where n * size would have come to 0. The test of size first avoids dividing by
    // zero.
    if (size != 0 && n > std::numeric_limits<std::size_t>::max() / size) {
        errno = ENOMEM;
        return nullptr;
    }
    // 16 is the alignment, given here only because the argument after it is needed.
    if (void* p = heap->allocate(n * size, 16, true)) return p;
    return original<void* (*)(std::size_t, std::size_t)>(calloc_)(n, size);
}

void r_free(void* p) {
    if (p == nullptr) return;
    // Ownership is asked for each block, as the module may hold blocks from both sides at once.
    if (heap->owns(p)) {
        heap->release(p);
    } else {
        (originals[free_] != nullptr ? original<void (*)(void*)>(free_) : plain_free)(p);
    }
}

// Plain operator new may not return null, so with no original to turn to it throws, as its callers
// expect.
template <import I> void* r_new(std::size_t n) {
    if (void* p = heap->allocate(n)) return p;
    if (originals[I] != nullptr) return original<void* (*)(std::size_t)>(I)(n);
    throw std::bad_alloc();
}

// Here null is a valid answer, so whatever the original returns is passed on as it is.
template <import I> void* r_new_nothrow(std::size_t n, nothrow_ref nothrow) noexcept {
    if (void* p = heap->allocate(n)) return p;
    return original<void* (*)(std::size_t, nothrow_ref) noexcept>(I)(n, nothrow);
}

template <import I> void* r_new_aligned(std::size_t n, std::align_val_t a) {
    // The alignment must reach the heap as well as the size: the caller relies on the address
    // being a multiple of it.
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

// Unlike r_free, this has no C library function to fall back on: a foreign block with no original
// for this slot is left alone.
template <import I> void r_delete(void* p) noexcept {
    if (p == nullptr) return;
    if (heap->owns(p)) {
        heap->release(p);
    } else if (originals[I] != nullptr) {
        original<void (*)(void*)>(I)(p);
    }
}

// Extra is the rest of the operator's parameters in order, such as size then alignment for
// delete_sized_aligned. The heap needs only the pointer; the others are there to match the
// import's signature and to be passed on to the original.
template <import I, class... Extra> void r_delete_with(void* p, Extra... extra) noexcept {
    if (p == nullptr) return;
    if (heap->owns(p)) {
        heap->release(p);
    } else if (originals[I] != nullptr) {
        original<void (*)(void*, Extra...)>(I)(p, extra...);
    }
}

} // namespace

module_heap::options heap_options(const channel::job_spec& job) {
    // A fill of 0 in the job means that none was chosen, and the option keeps its default.
    module_heap::options o;
    if (job.heap_fill != 0) o.fresh_fill = static_cast<uint8_t>(job.heap_fill);
    if (job.heap_freed_fill != 0) o.freed_fill = static_cast<uint8_t>(job.heap_freed_fill);
    // 0 is raised to 1, so the heap is never given a rate of one in zero.
    o.guard_one_in = std::max<uint32_t>(job.heap_guard_one_in, 1);
    o.guard_seed = job.seed;
    return o;
}

bool name_heap_address(const module_heap& served, uintptr_t address,
                       channel::heap_fault_record& record, int64_t& offset) noexcept {
    heap_place place;
    // When the address is not the heap's, record and offset are left untouched, so the caller can
    // rely on them only after true.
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
    // Set before the patching, since a replacement may be called as soon as its slot is rewritten.
    heap = &served;
    const std::span<const heap_replacements::platform_import> own =
        heap_replacements::platform_imports();
    std::vector<os::import_patch> patches = {
#define SIMHOST_IMPORT_PATCH(slot, name, replacement)                                              \
    {mangled<name>(), reinterpret_cast<void*>(&(replacement))},
        SIMHOST_HEAP_IMPORTS(SIMHOST_IMPORT_PATCH)
#undef SIMHOST_IMPORT_PATCH
    };
    // Appended after the listed imports, so that a patch's index tells which kind it is.
    for (const heap_replacements::platform_import& i : own)
        patches.push_back({i.name, i.replacement});
    if (!os::patch_imports(module, patches, error)) return -1;
    int slots = 0;
    // Indexes below import_count are slots of originals; the rest belong to the platform's table,
    // so import_count + 2 stores through own[2].original. Reordering patches before this loop
    // would give replacements the wrong originals.
    for (std::size_t i = 0; i < patches.size(); ++i) {
        (i < import_count ? originals[i] : *own[i - import_count].original) = patches[i].original;
        slots += patches[i].slots;
    }
    // 0 is a success too: the module imports none of these functions. Only a negative result is a
    // failure.
    return slots;
}

} // namespace simhost
