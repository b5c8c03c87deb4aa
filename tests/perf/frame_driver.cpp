// Calls a module's Elapse for a given number of frames in one state, for instruction counting:
//   frame_driver MODULE STATE FRAMES
// STATE: off, on (mode on and neutralising), edge (a key-4 edge on every other frame),
// request (a standing track request), or edge-events (the edge state's key events without the
// frames, so that their cost can be taken out). A module with only Elapse runs `off`.
#include "host/host_records.hpp"
#include "tools/simhost/platform.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

template <class Fn> Fn find(simhost::platform::library_handle library, const char* name) {
    // Object pointer to function pointer: how dlsym and GetProcAddress hand out functions.
    return reinterpret_cast<Fn>(simhost::platform::find_symbol(library, name));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE off|on|edge|request|edge-events FRAMES\n", argv[0]);
        return 2;
    }
    std::string error;
    const auto library = simhost::platform::open_library(argv[1], error);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const std::string state = argv[2];
    const long frames = std::strtol(argv[3], nullptr, 10);

    const auto elapse = find<decltype(&Elapse)>(library, "Elapse");
    const auto load = find<decltype(&Load)>(library, "Load");
    const auto spec = find<decltype(&SetVehicleSpec)>(library, "SetVehicleSpec");
    const auto brake = find<decltype(&SetBrake)>(library, "SetBrake");
    const auto reverser = find<decltype(&SetReverser)>(library, "SetReverser");
    const auto key_down = find<decltype(&KeyDown)>(library, "KeyDown");
    const auto key_up = find<decltype(&KeyUp)>(library, "KeyUp");
    const auto beacon = find<decltype(&SetBeaconData)>(library, "SetBeaconData");
    if (elapse == nullptr) {
        std::fprintf(stderr, "%s has no Elapse\n", argv[1]);
        return 2;
    }
    const bool full = load && spec && brake && reverser && key_down && key_up && beacon;
    if (!full && state != "off") {
        std::fprintf(stderr, "%s lacks the exports for state %s\n", argv[1], state.c_str());
        return 2;
    }

    std::array<int32_t, 256> panel{};
    std::array<int32_t, 256> sound{};
    VehicleState vehicle{};
    vehicle.speed = 40.0f;
    if (full) {
        load();
        spec({8, 5, 4, 6, 4});
        brake(6);
        reverser(1);
    }
    if (state == "on") key_down(4);
    if (state == "request") beacon({99, 0, 0.0f, 1});
    vehicle.time = 20;
    elapse(vehicle, panel.data(), sound.data());

    int32_t checksum = 0;
    if (state == "edge" || state == "edge-events") {
        const bool frames_too = state == "edge";
        for (long i = 0; i < frames; ++i) {
            if ((i & 1) == 0) {
                key_down(4);
            } else {
                key_up(4);
            }
            if (frames_too) {
                vehicle.time += 20;
                checksum += elapse(vehicle, panel.data(), sound.data()).reverser;
            }
        }
    } else {
        for (long i = 0; i < frames; ++i) {
            vehicle.time += 20;
            checksum += elapse(vehicle, panel.data(), sound.data()).reverser;
        }
    }
    // Printing the result keeps the calls honest.
    std::printf("%d\n", checksum);
    return 0;
}
