/*
 * Counts a module's calls to input and output functions by putting a small wrapper in each import
 * slot. One macro list yields the enum, the names, the wrappers and the patches, so a function has
 * the same index in all of them. count_module_io() patches the slots and has their former contents
 * stored in originals; from then on a wrapper adds to its counter and calls on through that entry.
 * The tables belong to the process, and io_calls() and io_calls_total() read them at any time.
 */
#include "tools/simhost/child/io_imports.hpp"

#include "tools/simhost/os/module_image.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>

namespace simhost {

namespace {

#if defined(_WIN32) && defined(__i386__)
// On 32-bit Windows the system's functions remove their own arguments from the stack, so a wrapper
// with the default convention would leave the caller's stack wrong.
#define SIMHOST_WINAPI __attribute__((stdcall))
#else
#define SIMHOST_WINAPI
#endif

// Each function by the name the module imports it by, its result and its parameters: those that
// make a system call whenever they are called (a flush makes one when there is output to write,
// as after every line written).
#define SIMHOST_C_IO(X)                                                                            \
    X(fflush_, "fflush", int, FILE*)                                                               \
    X(fopen_, "fopen", FILE*, const char*, const char*)                                            \
    X(fclose_, "fclose", int, FILE*)
#if defined(_WIN32)
// X rows are C runtime functions with the default calling convention, W rows are system functions
// that need SIMHOST_WINAPI. A row under the wrong letter breaks calls on 32-bit Windows.
#define SIMHOST_PLATFORM_IO(X, W)                                                                  \
    X(write_, "_write", int, int, const void*, unsigned)                                           \
    X(read_, "_read", int, int, void*, unsigned)                                                   \
    X(commit_, "_commit", int, int)                                                                \
    W(write_file, "WriteFile", int, void*, const void*, unsigned long, unsigned long*, void*)      \
    W(read_file, "ReadFile", int, void*, void*, unsigned long, unsigned long*, void*)              \
    W(flush_buffers, "FlushFileBuffers", int, void*)                                               \
    W(create_file_a, "CreateFileA", void*, const char*, unsigned long, unsigned long, void*,       \
      unsigned long, unsigned long, void*)                                                         \
    W(create_file_w, "CreateFileW", void*, const wchar_t*, unsigned long, unsigned long, void*,    \
      unsigned long, unsigned long, void*)                                                         \
    W(output_debug_a, "OutputDebugStringA", void, const char*)                                     \
    W(output_debug_w, "OutputDebugStringW", void, const wchar_t*)
#else
// No row uses W here. Result and parameter types must match the real function's, since the wrapper
// casts to exactly that signature.
#define SIMHOST_PLATFORM_IO(X, W)                                                                  \
    X(write_, "write", long, int, const void*, std::size_t)                                        \
    X(writev_, "writev", long, int, const void*, int)                                              \
    X(pwrite_, "pwrite", long, int, const void*, std::size_t, long)                                \
    X(read_, "read", long, int, void*, std::size_t)                                                \
    X(close_, "close", int, int)                                                                   \
    X(fsync_, "fsync", int, int)                                                                   \
    X(fdatasync_, "fdatasync", int, int)
#endif
// The order of rows here is the order of the enum and of what io_calls() returns.
#define SIMHOST_IO(X, W) SIMHOST_C_IO(X) SIMHOST_PLATFORM_IO(X, W)

#define SIMHOST_IO_ENUM(slot, name, ...) slot,
// import_count comes last and so equals the number of rows: 3 shared and 7 of the platform's make
// 10 outside Windows.
enum import : std::size_t { SIMHOST_IO(SIMHOST_IO_ENUM, SIMHOST_IO_ENUM) import_count };
#undef SIMHOST_IO_ENUM

std::array<void*, import_count> originals{};
// The module's threads may count at once, so the additions are atomic; relaxed order is enough
// because no other data depends on them.
std::array<std::atomic<uint64_t>, import_count> counts{};

// A patched slot carries no context, so the index is a template argument and each row gets a
// function of its own. Nothing runs after the original returns, which leaves its result and errno
// as it set them.
template <import I, class R, class... A> R counted(A... a) {
    counts[I].fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<R (*)(A...)>(originals[I])(a...);
}

#if defined(_WIN32)
// The convention appears twice: on the wrapper for the module's call in, and on the cast for the
// call out.
template <import I, class R, class... A> SIMHOST_WINAPI R counted_winapi(A... a) {
    counts[I].fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<R(SIMHOST_WINAPI*)(A...)>(originals[I])(a...);
}
#endif

constexpr std::array<const char*, import_count> names = {
#define SIMHOST_IO_NAME(slot, name, ...) name,
    SIMHOST_IO(SIMHOST_IO_NAME, SIMHOST_IO_NAME)
#undef SIMHOST_IO_NAME
};

} // namespace

int count_module_io(os::library_handle module, std::string& error) {
    // Patch i must belong to slot i, because originals is filled alongside and the wrappers index
    // it by the enum.
    std::array<os::import_patch, import_count> patches = {{
#define SIMHOST_IO_PATCH(slot, name, ...)                                                          \
    {name, reinterpret_cast<void*>(&counted<slot, __VA_ARGS__>)},
#define SIMHOST_IO_PATCH_WINAPI(slot, name, ...)                                                   \
    {name, reinterpret_cast<void*>(&counted_winapi<slot, __VA_ARGS__>)},
        SIMHOST_IO(SIMHOST_IO_PATCH, SIMHOST_IO_PATCH_WINAPI)
#undef SIMHOST_IO_PATCH
#undef SIMHOST_IO_PATCH_WINAPI
    }};
    return os::patch_imports(module, patches, originals, error);
}

// Functions never called are listed too, with 0. Each counter is loaded separately, so while
// threads run the list is not one single moment.
std::vector<io_count> io_calls() {
    std::vector<io_count> out;
    for (std::size_t i = 0; i < import_count; ++i)
        out.push_back({names[i], counts[i].load(std::memory_order_relaxed)});
    return out;
}

uint64_t io_calls_total() {
    uint64_t total = 0;
    for (const auto& c : counts)
        total += c.load(std::memory_order_relaxed);
    return total;
}

} // namespace simhost
