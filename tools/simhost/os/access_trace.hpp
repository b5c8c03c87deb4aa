// Every access a module makes to some pages, one by one: the pages trap on any access, and each
// trap notes the address, opens the page and lets the one instruction run (stepped with the
// processor's trap flag), after which the page traps again. Slow, and exact to the byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace simhost::os {

struct traced_range {
    std::byte* low = nullptr; // whole pages, closed (close_pages) while traced
    std::size_t size = 0;
};

// What an access was: its address, and whether it wrote.
using access_note = void (*)(uintptr_t address, bool write);

// Starts noting the accesses of this thread to the ranges (two at most); a fault anywhere else
// goes to the handler there was before. False where the processor or the platform cannot.
bool start_access_trace(std::span<const traced_range> ranges, access_note note);
void stop_access_trace();

} // namespace simhost::os
