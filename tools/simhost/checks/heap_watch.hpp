// The leak trend: heap in use, sampled after each stretch of work once the module has warmed up.
// Growth that goes on through the second half of the samples is a leak; growth that levels off is
// a cache.
#pragma once

#include "tools/simhost/child/module_heap.hpp"
#include "tools/simhost/child/session.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

class heap_watch {
public:
    explicit heap_watch(const char* unit) : unit_(unit) {}

    // The heap in use after `done` units of work; negative when the platform cannot say.
    void sample(uint64_t done, int64_t heap) { samples_.push_back({done, heap}); }

    // The finding so far: empty while the heap does not keep growing.
    std::string leak() const;

    // Enough seen: the heap has grown so much that going on would only cost memory.
    bool certain() const;

private:
    struct sample_at {
        uint64_t done;
        int64_t heap;
    };
    const char* unit_;
    std::vector<sample_at> samples_;
};

// The exact leak, from simhost's own heap: each of a run of like stretches of work (Load/Dispose
// cycles, or windows of as many frames) with the blocks allocated during it that are still live.
// When every stretch left blocks, what the last one left per unit of work: "16 bytes in 1 block
// per Load/Dispose cycle, allocated during Load"; empty when a stretch left none.
std::string exact_leak(const std::vector<std::vector<heap_survivors>>& stretches,
                       uint64_t units_per_stretch, const char* unit);

// Blocks that the calls of one entry point left live once the check's last Dispose returned,
// about one a call or more: "leaked about 64.0 KB per frame: 288 blocks (18.0 MB) allocated
// during Elapse still live after the last Dispose, of 288 frames"; empty when none did, or the
// last call was not Dispose. Looked for after every check that makes calls, so that a module
// that could tell which check runs gains nothing by behaving only while the memory check does.
std::string leak_after_dispose(const session& s, module_heap& heap);

} // namespace simhost
