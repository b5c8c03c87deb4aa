// Scenario files: a drive written as text, one host event or frame a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

struct action {
    enum class kind {
        spec,
        initialize,
        load,
        dispose,
        power,
        brake,
        reverser,
        key_down,
        key_up,
        horn,
        door_open,
        door_close,
        signal,
        beacon,
        frame,
        expect
    };
    // What an expect line looks at.
    enum class target { brake, power, reverser, const_speed, panel };

    kind what = kind::frame;
    int line = 0;
    // spec: the five notch fields; beacon: type, signal, -, optional; other events: ints[0].
    int32_t ints[5] = {};
    float real = 0.0f; // beacon distance

    // frame: time step in ms and speed, each empty when the line left it out, and a repeat count.
    std::optional<int32_t> step_ms;
    std::optional<float> speed;
    int32_t repeat = 1;

    // expect: what to look at, the panel element (for panel) and the value wanted.
    target expected = target::brake;
    int32_t element = 0;
    int32_t wanted = 0;

    std::string text; // the line as written, for messages
};

struct scenario {
    std::string file; // the name messages use
    std::vector<action> actions;
};

// Either a scenario or the message for the first fault in the text.
struct parse_result {
    std::optional<scenario> parsed;
    std::string error; // "file:line:column: what was expected, what was found"
};

parse_result parse_scenario(std::string_view text, const std::string& file);

} // namespace simhost
