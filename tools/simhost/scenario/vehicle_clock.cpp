/*
 * Turns `frame` lines and state settings into the vehicle state of each frame: set() stores a
 * value, and next() adds the step and the distance, then lets a pending exact time or location
 * replace the sum for good.
 */
#include "tools/simhost/scenario/vehicle_clock.hpp"

namespace simhost {

VehicleState vehicle_clock::next(const action::frame_arguments& frame) {
    if (frame.step_ms) step_ms_ = *frame.step_ms;
    if (frame.speed) speed_ = *frame.speed;
    time_ms_ += step_ms_;
    // Speed over 3.6 turns km/h into m/s: at 72, a step of 20 ms adds 20 * 20 / 1000 = 0.4 m.
    location_ += static_cast<double>(speed_) / 3.6 * step_ms_ / 1000.0;
    if (exact_time_) time_ms_ = *exact_time_;
    if (exact_location_) location_ = *exact_location_;
    exact_time_.reset();
    exact_location_.reset();
    VehicleState state = readings_;
    state.location = location_;
    state.speed = speed_;
    // The host's clock is an int32 of milliseconds; a very long drive wraps it.
    state.time = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(time_ms_)));
    return state;
}

void vehicle_clock::set(const action::state_setting& setting) {
    switch (setting.what) {
    case state_id::time:
        exact_time_ = static_cast<int32_t>(setting.value);
        return;
    case state_id::location:
        exact_location_ = setting.value;
        return;
    case state_id::speed: // a `frame` line gives it
        return;
    default:
        set_value(readings_, field_of(setting.what), setting.value);
        return;
    }
}

} // namespace simhost
