// A recorded sequence of calls as the text of a scenario: what simhost writes when a run of module
// code fails, so that `simhost drive FILE` makes exactly the same calls again.
#pragma once

#include "tools/simhost/module/call.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace simhost {

struct written_scenario {
    std::string text;
    std::size_t lines = 0; // lines of text, the header's included
    // Empty when a drive of `text` makes the calls bit for bit (and then the Dispose every drive
    // ends with); otherwise which call has no exact form, and nothing should be written.
    std::string error;
};

// Whether every record names an entry point. The trace lives in the child's memory, where the
// module can reach it: one it damaged is not used.
bool sound_trace(std::span<const call> calls) noexcept;

// The scenario of `calls`, after `header` (comment lines, each written with "# "). Each Elapse
// becomes a `frame` line with `state` lines wherever the frame's own clock, location and readings
// would not give the recorded state; a null panel or sound pointer a `panel null` or `sound null`
// line. The text is parsed and planned again before it is returned, and compared call by call.
written_scenario scenario_of(std::span<const call> calls, std::string_view header);

// The vehicle state a bare `frame` line would report after `before` at this speed: the clock
// moved by its current step, the location by the distance run, the readings left as they were.
// An Elapse with this state needs no `state` line; the shrinker moves frames toward it.
VehicleState natural_state(std::span<const call> before, float speed);

} // namespace simhost
