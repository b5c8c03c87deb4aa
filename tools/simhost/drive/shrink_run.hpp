// `simhost shrink`: a scenario that shows a fault of the module's (a recording of a real session,
// most often) reduced to the few calls that still show it, and written as a scenario with the
// command that replays it, as check writes the calls of a check that faulted.
#pragma once

#include "tools/simhost/report/palette.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <cstdint>
#include <string>

namespace simhost {

struct shrink_options {
    std::string scenario; // "-" for standard input
    std::string plugin;
    std::string self;
    std::string trace_dir; // where the shrunk scenario goes; empty: a new temporary folder
    int64_t shrink_ms = 30000;
    run_limits limits; // the parent's limits on the scenario's run
    int32_t panel_size = 256;
    int32_t sound_size = 256;
    run_tool tool; // the scenario's child runs under it; none when empty
    color_mode color = color_mode::automatic;
};

// Runs `simhost shrink`; returns the exit status: 4 when the scenario shows a fault (and then
// the shrunk scenario is written), 0 when it plays to its end without one, and the statuses every
// command shares (2 bad input, 3 the module cannot be used).
int shrink_command(const shrink_options& options);

} // namespace simhost
