// Each check's run, as the supervised child makes it: the rows of the check table point here.
#pragma once

#include "tools/simhost/channel/time_figures.hpp"
#include "tools/simhost/child/session.hpp"
#include "tools/simhost/child/verdict.hpp"
#include "tools/simhost/module/entry.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simhost::check_runs {

verdict check_exports(session& s);
verdict check_version(session& s);
verdict check_first_call(session& s, entry first);
verdict check_dispose_twice(session& s);
verdict check_dispose_between(session& s);
verdict check_load_dispose_cycles(session& s);
verdict check_panel_bounds(session& s);
verdict check_null_panel(session& s);
verdict check_null_sound(session& s);
verdict check_extremes(session& s);
verdict check_system_calls(session& s);
verdict check_random(session& s);
verdict check_deterministic(session& s);
verdict check_soak(session& s);
verdict check_memory(session& s);
verdict check_frame_time(session& s);
verdict check_handle_range(session& s);
verdict check_reload(session& s);

// The reload check's second child first plays this many Load/Dispose cycles of ordinary driving,
// of this many calls in all.
inline constexpr int reload_cycles = 3;
uint32_t reload_prefix_calls();

// The frame-time check's judgement of the calls it timed, Elapse's first, each timed as the
// module's own (session::time_own_calls): a FAIL when one call blocked longer than a frozen
// picture, or when more than one call in a hundred of an entry point takes longer than the
// simulator's frame; a WARN when its median is over a millisecond or a call of it took longer
// than a stutter.
struct timed_entry {
    entry what;
    channel::time_figures figures;
};
struct frame_limits {
    int64_t frame_ns;  // the simulator's frame (--frame-limit-ms)
    int64_t freeze_ns; // a frozen picture (--freeze-limit-ms)
};
verdict frame_time_verdict(const std::vector<timed_entry>& timed, const frame_limits& limits);

// The time past which frame-time's calls are slow: a call over it alone can make a warning, or
// with others a FAIL.
int64_t slow_call_ns(const frame_limits& limits);

// frame-time's warnings are confirmed by more runs of the same calls, each in a fresh child: a
// busy machine delays calls at random, a slow module the same calls in every run. The first run's
// slow calls, from those its session kept, for its seal: the first slow_calls_kept of them, with
// the frames and calls the run made.
channel::slow_calls first_slow_calls(const std::vector<channel::slow_call>& kept, uint64_t over,
                                     uint32_t frames, uint32_t calls);

// A confirming run's calls, every one with its time, as the runs so far confirm them: a call slow
// in every run counts the least of its times, one slow in this run but not listed is the
// machine's work and is left out (`left_out` counts it), and the others count this run's time.
// Past the last listed call, when the list was cut, nothing is known of the runs before: the call
// counts as this run timed it. `next` lists the calls still slow, for another run to confirm.
struct confirmation {
    std::vector<channel::slow_call> counted;
    uint64_t left_out = 0;
    channel::slow_calls next{};
};
confirmation confirm_calls(const channel::slow_calls& listed,
                           const std::vector<channel::slow_call>& run, int64_t slow_ns);

// The runs frame-time makes at most, the first with them: each that finds slow calls again, and
// not exactly the calls the run before found, is followed by another.
inline constexpr uint32_t most_frame_time_runs = 4;

// The defaults, in milliseconds: a frame of a simulator drawing 60 a second, and a picture that
// stands still for long enough for a driver to see it.
inline constexpr uint32_t default_frame_limit_ms = 16;
inline constexpr uint32_t default_freeze_limit_ms = 100;

// The limits a job asks for, or the defaults.
frame_limits frame_limits_of(const channel::job_spec& job);

// The note of panel-bounds: the highest element of each array the traced frames read or wrote
// ([0] read, [1] written): "the highest elements Elapse uses: panel[22] (read and written), sound
// none".
std::string elements_used(const host_arrays::use (&panel)[2], const host_arrays::use (&sound)[2]);

// What is outside the spec's ranges in these handles ("brake 11, outside 0..9"), or empty.
std::string handles_outside(const Handles& h, const VehicleSpec& spec);

} // namespace simhost::check_runs
