#include "tools/simhost/child/play_input.hpp"

#include <chrono>
#include <thread>

namespace simhost {

bool play_input::next(call& out) {
    channel::input_ring& ring = b_.input;
    const uint32_t capacity = capacity_;
    if (capacity == 0) {
        ended_ = true;
        return false;
    }
    for (;;) {
        // Closed first: the parent closes the ring after its last call, so a closed ring read
        // before the count has that call in the count.
        const bool closed = ring.closed.load(std::memory_order_acquire) != 0;
        const uint64_t written = ring.written.load(std::memory_order_acquire);
        if (written > taken_) break;
        if (closed) {
            ended_ = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    out = channel::input_of(b_)[taken_ % capacity];
    digest_.add(&out, sizeof out);
    ++taken_;
    ring.taken.store(taken_, std::memory_order_release);
    return true;
}

} // namespace simhost
