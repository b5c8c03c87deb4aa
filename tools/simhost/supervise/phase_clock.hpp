// The parent's own clock on every phase of a child, from what it sees move in the channel:
// nothing may stand still for longer than one call's limit (a call, loading, unloading, the
// child's exit), and the whole run may not outlast its total. The channel is the module's to
// write, so that a module can make the phases seem to move; never past the total.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/supervise/fault.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <cstdint>

namespace simhost {

// The least time loading the module may take, and the child's exit once it has given its
// verdict.
inline constexpr int64_t loading_limit_ms = 5000;
inline constexpr int64_t exit_limit_ms = 10000;
// How long a child that was refused its key as it looked when dying may take to die by itself.
inline constexpr int64_t dying_grace_ms = 1000;

class phase_clock {
public:
    using clock = int64_t (*)(); // nanoseconds of a steady clock

    // Writes, for the fault's description, when the parent saw each call begin: the child reads
    // no clock for its calls.
    phase_clock(channel::block& b, const run_limits& limits, clock now);

    // True when a limit has run out; reached() then says which.
    bool over();

    const limit_reached& reached() const noexcept { return reached_; }

private:
    struct progress {
        bool attached = false;
        uint32_t phase = 0;
        uint32_t calls = 0;
        uint32_t in_call = 0;
        bool operator==(const progress&) const = default;
    };

    bool passed(int64_t ns, int64_t limit_ms, limit_reached::which what);

    channel::block& b_;
    const run_limits limits_;
    const clock now_;
    const int64_t spawned_;
    bool seen_attached_ = false;
    int64_t attached_ = 0;
    int64_t moved_ = 0;
    progress last_;
    limit_reached reached_;
};

} // namespace simhost
