// The child's side of a play job's input ring: the calls to make, one at a time, each taken out
// of the shared memory before the module runs, while the parent puts in the next ones.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/module/call.hpp"

#include <cstdint>

namespace simhost {

class play_input {
public:
    explicit play_input(channel::block& b) noexcept : b_(b) {}

    // The next call to make, waiting for the parent to put it in; false once the parent has
    // closed the ring and every call in it has been taken.
    bool next(call& out);

private:
    channel::block& b_;
    uint64_t taken_ = 0; // our own count: the module can reach the ring's
};

} // namespace simhost
