// The child's side of a play job's input ring: the calls to make, one at a time, each taken out
// of the shared memory before the module runs, while the parent puts in the next ones.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/module/call.hpp"

#include <cstdint>

namespace simhost {

class play_input {
public:
    // `job` is the child's own copy of the job.
    play_input(channel::block& b, const channel::job_spec& job) noexcept
        : b_(b), capacity_(job.input_calls) {}

    // The next call to make, waiting for the parent to put it in; false once the parent has
    // closed the ring and every call in it has been taken.
    bool next(call& out);

    // What the seal says of the calls: how many were taken, their digest, and whether the ring
    // was found closed with none left in it.
    uint64_t taken() const noexcept { return taken_; }
    uint64_t digest() const noexcept { return digest_.value(); }
    bool ended() const noexcept { return ended_; }

private:
    channel::block& b_;
    uint32_t capacity_;
    uint64_t taken_ = 0; // our own count: the module can reach the ring's
    channel::running_hash digest_;
    bool ended_ = false;
};

} // namespace simhost
