// The vehicle state the host reports on each frame, as a drive moves it along.
#pragma once

#include "tools/simhost/scenario/scenario.hpp"

#include <cstdint>
#include <optional>

namespace simhost {

// The clock advances by the frame's step, the location by the distance run at the frame's speed,
// and a `state` line sets a field exactly for the next frame, from where it goes on.
class vehicle_clock {
public:
    // The state of the next frame of a `frame` line.
    VehicleState next(const action::frame_arguments& frame);
    void set(const action::state_setting& setting);
    // Puts the train at `location` after a frame, as a `state location` line before it does.
    void place(double location) noexcept { location_ = location; }
    int32_t step_ms() const noexcept { return step_ms_; }

private:
    int64_t time_ms_ = 0;
    int32_t step_ms_ = 20;
    float speed_ = 0.0f;
    double location_ = 0.0;
    VehicleState readings_{}; // the pressures and the current
    std::optional<int32_t> exact_time_;
    std::optional<double> exact_location_;
};

} // namespace simhost
