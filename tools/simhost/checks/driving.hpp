// Ordinary driving, as a driver and a line give it, for the checks that need a long plain drive.
#pragma once

#include "tools/simhost/checks/random_calls.hpp"
#include "tools/simhost/child/session.hpp"

#include <cstdint>

namespace simhost {

// Handles moved within the spec's ranges, keys 0 to 15 pressed and released, beacons of any
// small type passed, a speed that changes smoothly; a frame every 20 ms.
class driving {
public:
    driving(session& s, uint64_t seed) : s_(s), v_(seed) {}

    // The events of one frame's interval, then the frame; its handles.
    Handles frame();

    // Calls made per frame, on average, for planning.
    static constexpr double calls_per_frame = 1.4;

private:
    session& s_;
    value_source v_;
    int32_t key_held_ = -1;
    bool doors_open_ = false;
    float speed_ = 0.0f;
};

// Load, the ordinary spec, Initialize and the reverser forward: where every drive starts.
void start_driving(session& s);

// Each of keys 0 to 15 pressed and released with a frame after each, then beacons of types 0 to
// 3: what a host may send any module, and nothing that any one module is known to react to. It
// makes every_key_calls calls, and ends with no key held.
inline constexpr uint64_t every_key_calls = 16 * 4 + 4 * 2;
void press_every_key(session& s, float speed = 0.0f, uint8_t null_arrays = 0);

} // namespace simhost
