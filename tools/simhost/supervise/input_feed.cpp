/*
 * Refills a play job's shared ring from the request's callback or list, hashing each call as it
 * goes in, and closes the ring once that source runs dry.
 */
#include "tools/simhost/supervise/input_feed.hpp"

#include <algorithm>

namespace simhost {

namespace {

// 32,768 calls: 1.5 MB of shared memory, ten milliseconds of the fastest module's frames.
constexpr uint32_t window_calls = uint32_t{1} << 15;

} // namespace

uint32_t input_capacity_for(const job_request& request) {
    if (request.job.kind != channel::job_kind::play) return 0;
    if (request.next_input) return window_calls;
    // An empty list still gets one slot: with capacity 0, feed() would return early and never
    // close the ring.
    return static_cast<uint32_t>(
        std::clamp<std::size_t>(request.input.size(), 1, std::size_t{window_calls}));
}

bool input_feed::source(call& out) {
    if (request_.next_input) return request_.next_input(out);
    if (listed_ >= request_.input.size()) return false;
    out = request_.input[listed_++];
    return true;
}

bool input_feed::feed() {
    if (capacity_ == 0 || closed_) return false;
    const uint64_t before = put_;
    channel::input_ring& ring = b_.input;
    // The child's count, within what can be true of it.
    const uint64_t taken = std::min(ring.taken.load(std::memory_order_acquire), put_);
    call* area = channel::input_of(b_);
    call c;
    // With capacity 4, put_ 6 and taken 3, one more call fits, at slot 2.
    while (put_ - taken < capacity_) {
        if (!source(c)) {
            closed_ = true;
            break;
        }
        area[put_ % capacity_] = c;
        digest_.add(&c, sizeof c);
        ++put_;
    }
    // Stored after the slots are filled, so a reader that acquires this count sees the calls it
    // covers.
    ring.written.store(put_, std::memory_order_release);
    if (closed_) ring.closed.store(1, std::memory_order_release);
    return put_ != before;
}

} // namespace simhost
