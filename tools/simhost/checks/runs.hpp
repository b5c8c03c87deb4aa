// Each check's run, as the supervised child makes it: the rows of the check table point here.
#pragma once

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
verdict check_random(session& s);
verdict check_deterministic(session& s);
verdict check_soak(session& s);
verdict check_memory(session& s);
verdict check_frame_time(session& s);
verdict check_handle_range(session& s);

// The frame-time check's judgement of the times of its frames, in nanoseconds.
verdict frame_time_verdict(std::vector<int64_t> times);

// What is outside the spec's ranges in these handles ("brake 11, outside 0..9"), or empty.
std::string handles_outside(const Handles& h, const VehicleSpec& spec);

} // namespace simhost::check_runs
