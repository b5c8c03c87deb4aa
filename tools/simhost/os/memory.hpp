// Memory the host gives a module: arrays between regions that trap on any access; and the heap
// the process uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace simhost::os {

// An array of `elements` int32 cells between two regions that trap on any access: against the
// upper region (its last element ends its pages) or, `at_start`, against the lower one. The cells
// of its pages that the array leaves over (before it, or after it) are set to `fill`.
struct guarded_memory {
    int32_t* elements = nullptr; // the first element, or null when it could not be made
    int32_t* slack = nullptr;    // the cells of its pages outside the array
    std::size_t slack_count = 0;
    std::byte* low = nullptr; // the whole mapping, guards included
    std::byte* high = nullptr;
    std::byte* pages = nullptr; // the pages that hold the array and the slack
    std::size_t pages_size = 0;
};
guarded_memory allocate_guarded(std::size_t elements, int32_t fill, bool at_start,
                                std::string& error);
void release_guarded(guarded_memory& memory);

// Pages of the address space, for memory whose every access outside its use must trap.
std::size_t page_size();
// Reserves `bytes` (whole pages) that trap on any access; null when there is no room.
std::byte* reserve_pages(std::size_t bytes);
void release_pages(std::byte* at, std::size_t bytes);
// The same for memory written densely from end to end, where the system can serve it with large
// pages (fewer faults to fill it, fewer pages to free when the process ends): `bytes` start at a
// large page's boundary. A hint where the system has no such pages.
std::byte* reserve_dense_pages(std::size_t bytes);
// Makes reserved pages readable and writable (committing them where the system asks for it), or
// trap on any access again. False when the system refused.
bool open_pages(std::byte* at, std::size_t bytes);
bool close_pages(std::byte* at, std::size_t bytes);
// Open pages made to trap on any access, their contents dropped, without changing the mapping
// they lie in (cheaper than closing them, where the system can); and made open again, each a
// fresh page of zeros. False where the system cannot: then open and close them instead.
bool trap_pages(std::byte* at, std::size_t bytes);
bool untrap_pages(std::byte* at, std::size_t bytes);

// The process's own heap as the system's heap functions name it (Windows), or null.
void* process_heap();

// Maps the pages of [start, start + bytes) in one go, where the system can, so that writing them
// later takes no page fault each; a hint, which may do nothing.
void prefault(void* start, std::size_t bytes) noexcept;
// The same for memory shared with another process (a mapping of a shared region), whose pages
// the system can map many at a time.
void prefault_shared(void* start, std::size_t bytes) noexcept;

// Heap in use by the process, in bytes, or -1 when it cannot be read.
int64_t heap_in_use();

} // namespace simhost::os
