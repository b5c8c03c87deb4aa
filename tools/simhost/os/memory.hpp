// Memory the host gives a module: arrays between regions that trap on any access; and the heap
// the process uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace simhost::os {

// An array of `elements` int32 cells between two regions that trap on any access, with the cells
// between the lower region and the array start (when the array does not fill whole pages) set to
// `fill`.
struct guarded_memory {
    int32_t* elements = nullptr; // the first element, or null when it could not be made
    int32_t* slack = nullptr;    // the cells before elements[0] on its pages
    std::size_t slack_count = 0;
    std::byte* low = nullptr; // the whole mapping, guards included
    std::byte* high = nullptr;
};
guarded_memory allocate_guarded(std::size_t elements, int32_t fill, std::string& error);

// Maps the pages of [start, start + bytes) in one go, where the system can, so that writing them
// later takes no page fault each; a hint, which may do nothing.
void prefault(void* start, std::size_t bytes) noexcept;

// Heap in use by the process, in bytes, or -1 when it cannot be read.
int64_t heap_in_use();

} // namespace simhost::os
