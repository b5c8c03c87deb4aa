// The leak trend: heap in use, sampled after each stretch of work once the module has warmed up.
// Growth that goes on through the second half of the samples is a leak; growth that levels off is
// a cache.
#pragma once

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

} // namespace simhost
