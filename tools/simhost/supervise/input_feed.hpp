// The parent's side of a play job's input ring: puts the calls in as the child takes them out,
// from the request's list or as its source makes them, so the calls are held once, a window at
// a time.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <cstddef>
#include <cstdint>

namespace simhost {

// The calls the ring of a job holds at once: enough for the child never to wait on a parent
// that looks every few milliseconds; none for a check.
uint32_t input_capacity_for(const job_request& request);

class input_feed {
public:
    input_feed(channel::block& b, const job_request& request, uint32_t capacity) noexcept
        : b_(b), request_(request), capacity_(capacity) {}

    // Fills the room the child has made; closes the ring after the last call. True when it put
    // any call in.
    bool feed();

    // The calls put in, and their running_hash in order, for what the child's seal says it took;
    // whether the ring has been closed after the last.
    uint64_t put() const noexcept { return put_; }
    uint64_t digest() const noexcept { return digest_.value(); }
    bool closed() const noexcept { return closed_; }

private:
    bool source(call& out);

    channel::block& b_;
    const job_request& request_;
    uint32_t capacity_;
    uint64_t put_ = 0; // our own count: the module can reach the ring's
    std::size_t listed_ = 0;
    bool closed_ = false;
    channel::running_hash digest_;
};

} // namespace simhost
