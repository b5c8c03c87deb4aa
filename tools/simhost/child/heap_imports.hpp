// The module's imports of the allocator, pointed at simhost's heap: the C runtime's malloc and its
// kin, operator new and delete as a C++ runtime in a library of its own exports them, and on
// Windows the process heap's functions. A block the module got before (while it was loaded, from
// its constructors) is not simhost's, and goes back to the function it came from.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/child/module_heap.hpp"
#include "tools/simhost/os/library.hpp"

#include <string>

namespace simhost {

// The heap a job asks for: its fills, and whether blocks get pages of their own.
module_heap::options heap_options(const channel::job_spec& job);

// Points the module's imports at `heap`, which outlives the module. The number of import slots
// rewritten, or -1 with the reason in `error`.
int serve_module_heap(os::library_handle module, module_heap& heap, std::string& error);

// Names an address of the heap's guarded pages for the fault record: the block's offset, with
// the rest in `record`. Safe in a signal handler.
bool name_heap_address(const module_heap& served, uintptr_t address,
                       channel::heap_fault_record& record, int64_t& offset) noexcept;

} // namespace simhost
