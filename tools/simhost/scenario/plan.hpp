// From scenarios to what a host does: the calls in order, each frame's row as the frame table
// shows it, and the expectations to look at once a frame has returned.
#pragma once

#include "tools/simhost/module/call.hpp"
#include "tools/simhost/scenario/scenario.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

// What the driver has set, as simhost has told the module instance that is playing: nothing
// after a Load or a Dispose, until the host reports a handle again.
struct told_handles {
    std::optional<int32_t> power;
    std::optional<int32_t> brake;
    std::optional<int32_t> reverser;
};

struct frame_row {
    VehicleState state{};
    told_handles driver;
    std::string events; // what happened since the previous frame
};

struct expectation_at {
    const action* what;
    std::size_t scenario;
};

struct planned_call {
    std::optional<frame_row> row;             // Elapse: the row it prints
    std::vector<expectation_at> expectations; // looked at once this call has returned
};

struct plan {
    std::vector<call> calls; // each tagged with its place: 1 + its index in `places`
    std::vector<planned_call> info;
    std::vector<std::pair<std::size_t, int>> places; // scenario and line
    std::vector<const scenario*> scenarios;

    // "long.scn:3" for a call's tag; empty for a tag that names no place.
    std::string place(int32_t tag) const;
    // The scenario a tag comes from, or none.
    std::optional<std::size_t> scenario_of(int32_t tag) const;
};

// The calls a drive of these scenarios makes, in order, with the Dispose a drive ends with.
plan plan_of(const std::vector<scenario>& scenarios);
std::vector<call> planned_calls(const std::vector<scenario>& scenarios);

} // namespace simhost
