// The world a supervised child makes for itself before it loads a module, and what it leaves
// behind once the module is unloaded, so that nothing of the module's can run again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simhost::os {

class child_world {
public:
    // Closes every descriptor the child inherited but its standard streams and those in `keep`,
    // turns core files off, keeps other processes of the user out of its memory and descriptors
    // while the module runs, and limits the memory the process may map to what it maps now and
    // `memory_limit` bytes more (no limit when 0, nor under AddressSanitizer, which maps more
    // than any limit would allow). Remembers which files are mapped now.
    static child_world enter(const std::vector<intptr_t>& keep, uint64_t memory_limit);

    // The bytes beyond its own the limit allows, or 0 when there is none.
    uint64_t memory_limit() const noexcept { return memory_limit_; }

    // Once the module is unloaded: every signal blocked, so that no handler it installed can run;
    // every file mapped since `enter` unmapped, so that none of its code is left to run; and the
    // process open again to the parent's look, which the parent takes before it sends the key of
    // the verdict's seal.
    void leave_module_behind();

private:
    uint64_t memory_limit_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> mapped_; // device and inode of each mapped file
};

// The machine's physical memory in bytes, or 0 when it cannot be read.
uint64_t physical_memory();

// The address space a process of this user may have at most (ulimit -v, as a hard limit its
// children inherit), in bytes; 0 when there is no such limit.
uint64_t address_space_limit();

// True when the process is nearly out of the memory its limit allows: a crash then is most
// likely an allocation that failed. Safe in a signal handler.
bool memory_nearly_exhausted() noexcept;

} // namespace simhost::os
