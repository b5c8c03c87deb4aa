// From scenarios to what a host does: the calls in order, each frame's row as the frame table
// shows it, and the expectations to look at once a frame has returned. The plan is lazy: a call
// is planned when it is asked for, so a drive of a billion frames costs what one frame costs.
#pragma once

#include "tools/simhost/module/call.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/scenario/vehicle_clock.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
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

    // What a call tells the instance: the handle it sets, or all of them forgotten at a Load or
    // a Dispose.
    void take(const call& c) noexcept;
};

struct frame_row {
    VehicleState state{};
    told_handles driver;
    std::string events; // what happened since the previous frame
};

// An expect line, kept while its frame is played: the plan reads a scenario as it goes and holds
// no line behind it.
struct expectation_at {
    action::expectation expect;
    int line = 0;
    std::string text;
    std::size_t scenario = 0;
};

// One call of the drive, as the plan yields it.
struct planned_call {
    call made{};                              // tagged with its place: 1 + its index in places
    std::optional<frame_row> row;             // Elapse: the row it prints
    std::vector<expectation_at> expectations; // looked at once this call has returned
};

// The scenarios' lines played in order as a host would, one call at a time, ending with the
// Dispose a host makes before it unloads a module. The scenarios must outlive the plan.
class plan {
public:
    explicit plan(const std::vector<scenario>& scenarios);

    // The next call; false once the last (the closing Dispose) has been given.
    bool next(planned_call& out);

    // "long.scn:3" for a call's tag; empty for a tag that names no place.
    std::string place(int32_t tag) const;
    // The line of its scenario a tag names, or 0.
    int line_of(int32_t tag) const;
    // The scenario a tag comes from, or none.
    std::optional<std::size_t> scenario_of(int32_t tag) const;

    const std::vector<const scenario*>& scenarios() const noexcept { return scenarios_; }
    // Every expect line of every scenario.
    std::size_t expectations() const noexcept { return expectations_; }
    // Why a scenario's text could not be read again as it was read first; empty when it was.
    const std::string& error() const noexcept { return error_; }

private:
    bool step(planned_call& out); // one action, or one frame of a `frame` line
    void frame(planned_call& out, const action& a);
    void expectations_after(planned_call& out);
    bool read_ahead(); // one more action of the scenario into ahead_; false at its end

    std::vector<const scenario*> scenarios_;
    // A call's tag is its line, counted on through the scenarios: each one's first line's tag.
    std::vector<int64_t> first_tag_;
    std::vector<std::size_t> lines_; // each scenario's
    std::size_t expectations_ = 0;
    std::size_t scenario_ = 0; // where the plan is: the scenario, its actions read and not played
    std::optional<action_source> source_;
    std::deque<action> ahead_; // the action playing first; then up to the next frame line at most
    std::string error_;
    int32_t frames_done_ = 0;
    bool disposed_ = false;
    vehicle_clock clock_;
    told_handles told_;
    std::string pending_; // the events since the last frame
    bool null_panel_ = false;
    bool null_sound_ = false;
};

// Every call of a drive of these scenarios at once, with its closing Dispose: for the short
// drives of diff and the writer's proof, never for `drive`.
std::vector<call> planned_calls(const std::vector<scenario>& scenarios);

} // namespace simhost
