// A recorded sequence of calls as the text of a scenario: what simhost writes when a run of module
// code fails, so that `simhost drive FILE` makes exactly the same calls again.
#pragma once

#include "tools/simhost/module/call.hpp"
#include "tools/simhost/scenario/vehicle_clock.hpp"
#include "tools/simhost/text/fixed_text.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace simhost {

// Where an incremental writer puts its text: one whole line at a time, without its newline.
class line_sink {
public:
    line_sink() = default;
    line_sink(const line_sink&) = default;
    line_sink& operator=(const line_sink&) = default;
    virtual ~line_sink() = default;

    virtual void line(std::string_view text) noexcept = 0;

    // The frames a writer holds back, as the line that would replay them now, when the writer was
    // asked to show them: each replaces the one before, and line() gives the last for good.
    // Each is the one before, or the start of the one before, with more after it (a count).
    virtual void held(std::string_view text) noexcept { static_cast<void>(text); }
};

// Calls written as scenario lines as they come, each line whole: what scenario_of writes, fed one
// call at a time, and allocating nothing. Each Elapse becomes a `frame` line with `state` lines
// wherever the frame's own clock, location and readings would not give the recorded state; a
// run of frames the clock alone tells apart is held back, to be one line, until a line that is not
// part of it comes, or finish().
class scenario_writer {
public:
    explicit scenario_writer(line_sink& out) noexcept : out_(out) {}

    // Each change of the frames held back also goes to the sink's held(), and a run of frames is
    // at most `longest_run` frames: a line for frames a process ending must not lose.
    scenario_writer(line_sink& out, int32_t longest_run) noexcept
        : out_(out), longest_run_(longest_run), shows_held_(true) {}

    void add(const call& c) noexcept;

    // A line of the caller's (a comment, an `expect`) after the calls so far: the frames held back
    // are written first.
    void write_line(std::string_view text) noexcept;

    // Writes the frames held back. A later frame like them starts a line of its own.
    void finish() noexcept;

    // Whether frames are held back.
    bool holding() const noexcept { return run_.has_value(); }

    // What a bare frame would report now.
    VehicleState natural(float speed) const noexcept;

private:
    // A run of frames that differ in nothing the clock does not do by itself: one line.
    struct frame_run {
        int32_t step;
        float speed;
        int32_t count;
        bool step_written;       // the line must give the step
        bool speed_written;      // and the speed
        fixed_text<48> prefix{}; // "frame STEP SPEED ", once there are two
    };

    void frame(const call& c) noexcept;
    void readings(const VehicleState& state) noexcept;
    void run_line(fixed_text<160>& text) noexcept;

    line_sink& out_;
    vehicle_clock clock_;
    float speed_ = 0.0f;      // the speed the clock reports
    int32_t time_ = 0;        // the clock's last time, 0 before the first frame
    VehicleState readings_{}; // the readings the clock reports
    bool null_panel_ = false;
    bool null_sound_ = false;
    std::optional<frame_run> run_;
    fixed_text<48> run_prefix_; // "frame STEP SPEED ", once the run has two frames
    fixed_text<160> held_text_; // the line of the frames held back, when the sink is shown it
    int32_t longest_run_ = std::numeric_limits<int32_t>::max();
    bool shows_held_ = false;
};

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
