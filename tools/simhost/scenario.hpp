// Scenario files: a drive written as text, one host event or frame a line.
#pragma once

#include "host/host_records.hpp"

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
        expect,
        state,
        panel,
        sound,
        version,
    };

    // What an expect line looks at.
    enum class target { brake, power, reverser, const_speed, panel, sound };

    // The fields of the vehicle state a `state` line sets.
    enum class field {
        time,
        location,
        bc_pressure,
        mr_pressure,
        er_pressure,
        bp_pressure,
        sap_pressure,
        current
    };

    struct frame_arguments {
        std::optional<int32_t> step_ms; // empty when the line left it out
        std::optional<float> speed;
        int32_t repeat = 1;
    };

    struct expectation {
        target what = target::brake;
        int32_t element = 0; // panel and sound: the element
        int32_t wanted = 0;
    };

    struct state_setting {
        field what = field::location;
        double value = 0.0; // time: an int32
    };

    kind what = kind::frame;
    int line = 0;
    std::string text; // the line as written, for messages

    // Each kind uses the arguments named for it and no others.
    VehicleSpec spec{};      // spec
    int32_t value = 0;       // initialize, power, brake, reverser, key_down, key_up, horn, signal
    BeaconData beacon{};     // beacon
    frame_arguments frame;   // frame
    expectation expect;      // expect
    state_setting state;     // state
    bool panel_given = true; // panel: whether later frames get the panel or a null pointer
    bool sound_given = true; // sound: the same for the sound array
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

// The names of a `state` line's fields, for messages and for writing scenarios.
std::string_view field_name(action::field f);
// The field of that name, or none.
std::optional<action::field> field_named(std::string_view name);

} // namespace simhost
