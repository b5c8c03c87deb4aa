// Calls a module's Elapse for a given number of frames in one state, for instruction counting:
//   frame_driver MODULE STATE FRAMES [standing]
// STATE: off, on (mode on and neutralising), edge (a key-4 edge on every other frame),
// request (a standing track request), or edge-events (the edge state's key events without the
// frames, so that their cost can be taken out). A module with only Elapse runs `off`. The train
// reports a speed of 40 km/h and no change of location, or, `standing`, a speed of 0: every frame
// like the last.
#include "frame_states.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* usage = "usage: %s MODULE off|on|edge|request|edge-events FRAMES [standing]\n";
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "standing")) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
    }
    perf::module_api api;
    std::string error;
    if (!perf::open_module(argv[1], api, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const std::string name = argv[2];
    const bool events_only = name == "edge-events";
    perf::frame_state state = perf::frame_state::off;
    if (name == "on") {
        state = perf::frame_state::on;
    } else if (name == "edge" || events_only) {
        state = perf::frame_state::edge;
    } else if (name == "request") {
        state = perf::frame_state::request;
    } else if (name != "off") {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
    }
    if (!api.full() && state != perf::frame_state::off) {
        std::fprintf(stderr, "%s lacks the exports for state %s\n", argv[1], name.c_str());
        return 2;
    }
    const long frames = std::strtol(argv[3], nullptr, 10);

    std::array<int32_t, 256> panel{};
    std::array<int32_t, 256> sound{};
    VehicleState vehicle{};
    vehicle.speed = argc == 5 ? 0.0f : 40.0f;
    perf::enter(api, state);
    vehicle.time = 20;
    api.elapse(vehicle, panel.data(), sound.data());

    // The same loop as the bare module's for every state without events, so that the difference
    // between the two is Elapse alone; the edge state's events are measured alone and taken out.
    int32_t checksum = 0;
    if (state == perf::frame_state::edge) {
        for (long i = 0; i < frames; ++i) {
            perf::between_frames(api, state, i);
            if (events_only) continue;
            vehicle.time += 20;
            checksum += api.elapse(vehicle, panel.data(), sound.data()).reverser;
        }
    } else {
        for (long i = 0; i < frames; ++i) {
            vehicle.time += 20;
            checksum += api.elapse(vehicle, panel.data(), sound.data()).reverser;
        }
    }
    // Printing the result keeps the calls honest.
    std::printf("%d\n", checksum);
    return 0;
}
