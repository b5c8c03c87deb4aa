// Scenario files: a drive written as text, one host event or frame a line.
#pragma once

#include "tools/simhost/module/call.hpp"
#include "tools/simhost/module/records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

struct action {
    enum class kind {
        call,   // the host calls an entry point: `event` is the call
        frame,  // one or more frames
        expect, // a look at what the last frame returned or wrote
        state,  // the next frame reports a value for a field of the vehicle state
        panel,  // later frames get the panel, or a null pointer
        sound,  // the same for the sound array
    };

    // What an expect line looks at: a handle (`handle` indexes handle_fields), or an element.
    enum class target { handle, panel, sound };

    struct frame_arguments {
        std::optional<int32_t> step_ms; // empty when the line left it out
        std::optional<float> speed;
        int32_t repeat = 1;
    };

    struct expectation {
        target what = target::handle;
        std::size_t handle = 0; // handle: its row in handle_fields
        int32_t element = 0;    // panel and sound: the element
        int32_t wanted = 0;
    };

    struct state_setting {
        state_id what = state_id::location;
        double value = 0.0; // time: an int32
    };

    kind what = kind::frame;
    int line = 0;
    std::string text; // the line as written, for messages

    // Each kind uses the arguments named for it and no others.
    call event;            // call
    frame_arguments frame; // frame
    expectation expect;    // expect
    state_setting state;   // state
    bool given = true;     // panel, sound: whether later frames get the array or a null pointer
};

struct scenario {
    std::string file; // the name messages use
    std::vector<action> actions;
};

// Either a scenario or the message for the first fault in the text.
struct parse_result {
    std::optional<scenario> parsed;
    std::string error; // "file:line:column: what was expected, found what was there"
};

parse_result parse_scenario(std::string_view text, const std::string& file);

// The scenario in the file at `path` ("-" for standard input, named "<stdin>"), read whole and
// parsed; when it cannot be read, the error says so as the parser's would: "a.scn: cannot read
// the scenario: no such file".
parse_result read_scenario_file(const std::string& path);

// What an expectation is called in messages and reports: "reverser", "panel 22".
std::string expectation_subject(const action::expectation& e);

// Empty when the scenario makes a call or a frame; otherwise the message that refuses it, since
// playing it would show nothing: "a.scn: no frames and no calls: nothing to play (an empty or
// mistyped file?)".
std::string plays_nothing(const scenario& s);

} // namespace simhost
