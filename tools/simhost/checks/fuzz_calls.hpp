// The job `simhost fuzz` runs in a child, and what the parent and the child agree on for it: the
// seeds of its runs and the behaviour a run reports.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/checks/random_calls.hpp"
#include "tools/simhost/child/session.hpp"
#include "tools/simhost/child/verdict.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace simhost {

// The name the fuzz job goes by in the child; no check of the table has it.
inline constexpr std::string_view fuzz_job_name = "fuzz";

// Seeds far apart for consecutive runs, the same for the same first seed; run 0 has the first.
uint64_t fuzz_seed(uint64_t first, uint64_t run);

// What a run has shown, as one number: a handle's value or an element's (small values exactly,
// others by sign and magnitude), or a fault (its kind and entry point).
uint64_t handle_behaviour(std::size_t handle, int32_t value);
uint64_t element_behaviour(channel::array_id array, int32_t index, int32_t value);
uint64_t fault_behaviour(uint32_t kind, entry where);

// The job: the input calls, then the job's count of calls of the seeded sequence, drawing from
// the job's dictionary and going on from the input, then Dispose. What the run shows that it had
// not shown before (a handle's value after a frame, an element's value, looked at every 16
// frames and at the end) goes to the results ring as it happens.
verdict run_fuzz_calls(session& s);

} // namespace simhost
