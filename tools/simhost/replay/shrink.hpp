// Reducing a failing sequence of calls to a short one that still fails the same way: what turns a
// fault found after 200,000 random calls into a scenario a person can read.
#pragma once

#include "tools/simhost/module/call.hpp"
#include "tools/simhost/replay/call_store.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace simhost {

// What playing a candidate showed.
struct probe_result {
    bool same = false;    // it still shows the fault (or the divergence) sought
    std::size_t used = 0; // the calls it took to show it; those after never ran (0: all of them)
};

// Plays a candidate sequence, each time in supervised children, and says what it showed.
using probe = std::function<probe_result(const std::vector<call>&)>;

struct shrunk {
    std::vector<call> calls;    // the shortest sequence found that still fails the same way
    std::size_t original = 0;   // calls in the sequence given
    std::size_t candidates = 0; // candidates played
    bool complete = true;       // false: the time ran out before every step had been tried
    int64_t elapsed_ms = 0;
};

// Shrinks `calls`, which `still_fails` has shown to fail: first the shortest suffix that fails
// (the fault is at the end), then chunks of calls and single calls dropped, then arguments moved
// toward ordinary values (0, the notches of the spec reported before, a frame the clock reaches
// at speed 0). Each step is kept only while the candidate fails the same way. Stops trying new
// candidates after `budget_ms`.
shrunk shrink(std::vector<call> calls, const probe& still_fails, int64_t budget_ms);

// A trace too long to hold, kept in a store: the shrinker's first step (the shortest suffix that
// fails) plays stretches of it where they lie, and holds only the calls that step leaves.
struct stored_calls {
    call_store* store = nullptr;
    uint64_t count = 0; // the trace: the first `count` calls of the store
    // Plays the `count` calls from `first` as `still_fails` plays a candidate.
    std::function<probe_result(uint64_t first, uint64_t count)> play;
};

// shrink() of the trace the store holds: the same candidates in the same order, and the same
// result.
shrunk shrink(const stored_calls& trace, const probe& still_fails, int64_t budget_ms);

// The simpler versions of calls[i] the shrinker tries, most ordinary first; none when the call is
// as ordinary as it gets. Exposed for tests.
std::vector<call> simpler_calls(const std::vector<call>& calls, std::size_t i);

} // namespace simhost
