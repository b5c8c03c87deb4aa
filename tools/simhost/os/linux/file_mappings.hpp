// The files a process maps, as /proc/<pid>/maps tells them: asked of the kernel one mapping at a
// time where it answers (Linux 6.11), read as text elsewhere. System calls and the stack alone, so
// that a process whose memory a module took can still read its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace simhost::os {

struct file_mapping {
    uintptr_t low = 0;
    uintptr_t high = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

class file_mappings {
public:
    // Of the process with this maps file ("/proc/self/maps", "/proc/123/maps").
    explicit file_mappings(const char* maps_path) noexcept;
    ~file_mappings();
    file_mappings(const file_mappings&) = delete;
    file_mappings& operator=(const file_mappings&) = delete;

    bool opened() const noexcept { return fd_ >= 0; }
    // Each file mapping, in address order, given to `take(const file_mapping&)`; false when the
    // list could not be read whole.
    template <class Take> bool each(Take take) {
        return each_of(
            [](const file_mapping& m, void* context) { (*static_cast<Take*>(context))(m); }, &take);
    }
    // The path of the file mapped at `low` (a mapping's start), cut to fit `size`: empty when
    // there is none.
    void path_at(uintptr_t low, char* path, std::size_t size) noexcept;

private:
    bool each_of(void (*take)(const file_mapping&, void*), void* context) noexcept;
    bool each_as_text(void (*take)(const file_mapping&, void*), void* context, uintptr_t path_of,
                      char* path, std::size_t size) noexcept;

    int fd_ = -1;
};

} // namespace simhost::os
