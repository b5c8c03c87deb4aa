// How a run of module code failed, from how the child ended and what it left in the channel:
// the fault's identity, which tells one fault from another, and the finding a report shows.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/module/entry.hpp"
#include "tools/simhost/os/child_process.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace simhost {

// How a run of module code failed, in the terms that tell one fault from another: two runs show
// the same fault when they end the same way in the same entry point (or, outside any call, in the
// same phase). A shrunk scenario must keep showing the fault it started from.
struct fault_description {
    enum class kind {
        none,          // no fault of the module's: the run passed, or failed a check's rule
        crashed,       // a signal or exception from its own fault ended the process
        hung,          // a call did not return within its limit
        exited,        // it ended the process itself
        aborted,       // it called abort(), as when a C++ exception finds no handler
        killed,        // a signal sent from outside ended the process (SIGTERM to its group)
        exception,     // a C++ exception escaped from an entry point
        wrote_outside, // it wrote into the cells the host watches outside its arrays
        misused_heap,  // it freed a block twice, or wrote past one or into a freed one
        stopped,       // the whole run outlasted its limit between calls: nothing a drive replays
        halted,        // it stopped its own process (SIGSTOP, SIGTSTP, a trace of itself)
        out_of_memory, // it used more memory than the run allows
        forged,        // a verdict, or a request for the key of one, that was not simhost's
        damaged,       // it wrote over the results simhost reads from the channel
        lingered,      // a thread of its own went on running after it was unloaded
        tool_found,    // the run ended well, but the tool it ran under found errors (memcheck's)
    };

    kind what = kind::none;
    bool in_call = false; // it happened during the call `call` (or, wrote_outside, right after it)
    simhost::entry entry = simhost::entry::Load; // that call's entry point, when in_call
    channel::phase phase = channel::phase::running;
    uint32_t call = 0; // the 1-based number of that call, or of the last call begun
    int64_t at_ms = 0; // from the moment the child took up the job to the start of that call

    // A fault a drive of the recorded calls can show again.
    bool replayable() const noexcept { return what != kind::none && what != kind::stopped; }
    bool same_as(const fault_description& other) const noexcept;
    // "crashed in Elapse", "ended the process while unloading the module": for file names and
    // summaries; the report's reason says the rest.
    std::string summary() const;
};

// Names a call's tag for messages ("long.scn:3"); empty when it has none.
using place_namer = std::function<std::string(int32_t)>;

// Which of the parent's limits ended a run, by the parent's own clock.
struct limit_reached {
    enum class which {
        none,
        start, // the child did not take up its job
        step,  // nothing moved for the limit of one call: a call, loading, unloading, the exit
        total, // the whole run
    };
    which what = which::none;
    int64_t limit_ms = 0;
    bool known_hang = false; // a step cut short: a call in an entry point known to hang
};

// The fault, from how the child ended and what it left in the channel, and the parent's limit
// that ended it, if one did. `finished`: the child
// proved it ran to its end, and its verdict is `sealed`.
fault_description fault_of(const os::child_end& end, const channel::block& b, bool finished,
                           const channel::sealed_verdict& sealed, const limit_reached& limit);

// The finding for a child that ended without its verdict: "crashed (SIGSEGV) in Elapse, frame
// 12 (a.scn:3)", "hung in Load: no return in 2.0 s (call 1)", ... `limit` says which limit of
// the parent's ended it, `memory_mb` what the module was allowed (0 for no limit).
std::string describe_end(const os::child_end& end, const channel::block& b,
                         const place_namer& place, const limit_reached& limit, uint64_t memory_mb);

// "in Elapse, frame 12 (a.scn:3)", "while unloading the module": where the child was, as the
// channel says.
std::string where_in(const channel::block& b, const place_namer& place);

// How long a child may take to start and take up its job before the job's own limit applies: a
// loaded machine, or Wine, can take seconds to start a process.
inline constexpr int64_t startup_limit_ms = 60000;

} // namespace simhost
