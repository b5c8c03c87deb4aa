#include "tools/simhost/checks/driving.hpp"

#include <algorithm>

namespace simhost {

Handles driving::frame() {
    if (v_.pick(8) == 0) s_.SetPower(static_cast<int32_t>(v_.pick(6)));
    if (v_.pick(8) == 0) s_.SetBrake(static_cast<int32_t>(v_.pick(10)));
    if (v_.pick(50) == 0) s_.SetReverser(static_cast<int32_t>(v_.pick(3)) - 1);
    if (key_held_ < 0 && v_.pick(20) == 0) {
        key_held_ = static_cast<int32_t>(v_.pick(16));
        s_.KeyDown(key_held_);
    } else if (key_held_ >= 0 && v_.pick(3) == 0) {
        s_.KeyUp(key_held_);
        key_held_ = -1;
    }
    if (v_.pick(200) == 0) {
        s_.SetBeaconData({static_cast<int32_t>(v_.pick(256)), static_cast<int32_t>(v_.pick(6)),
                          100.0f, static_cast<int32_t>(v_.pick(2))});
    }
    if (v_.pick(500) == 0) s_.SetSignal(static_cast<int32_t>(v_.pick(6)));
    if (v_.pick(1000) == 0) s_.HornBlow(1);
    if (v_.pick(2000) == 0) {
        doors_open_ = !doors_open_;
        doors_open_ ? s_.DoorOpen() : s_.DoorClose();
    }
    const float change = static_cast<float>(v_.pick(201)) / 100.0f - 1.0f;
    speed_ = std::clamp(speed_ + change, 0.0f, 120.0f);
    return s_.frame(speed_);
}

void press_every_key(session& s, float speed, uint8_t null_arrays) {
    for (int32_t key = 0; key < 16; ++key) {
        s.KeyDown(key);
        s.frame(speed, null_arrays);
        s.KeyUp(key);
        s.frame(speed, null_arrays);
    }
    for (int32_t type = 0; type < 4; ++type) {
        s.SetBeaconData({type, type, 100.0f * static_cast<float>(type), type});
        s.frame(speed, null_arrays);
    }
}

void start_driving(session& s) {
    s.Load();
    s.SetVehicleSpec(ordinary_spec);
    s.Initialize(0);
    s.SetReverser(1);
}

} // namespace simhost
