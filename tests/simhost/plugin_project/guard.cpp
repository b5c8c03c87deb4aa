// The overspeed guard in C++: the same rule as guard.c, held in an object.
#include "guard.h"

#include <simhost/host_records.hpp>

namespace {

class guard {
public:
    // Clears only the tripped state; the driver's handles and the emergency notch outlast Load,
    // Initialize and Dispose.
    void reset() noexcept { tripped_ = false; }
    void spec(const VehicleSpec& s) noexcept {
        // The bounds also keep the addition from overflowing: 5 notches give 6, while 0 or 1000
        // gives 9.
        emergency_ = s.brake_notches > 0 && s.brake_notches < 1000 ? s.brake_notches + 1 : 9;
    }
    Handles frame(const VehicleState& state, int32_t* panel) noexcept {
        if (state.speed > GUARD_LIMIT_KMH) tripped_ = true;
        // Tripping is held between frames: after 85 km/h, a frame at 78 with power on still
        // brakes, and the first at 80 or below with power 0 releases.
        if (tripped_ && state.speed <= GUARD_LIMIT_KMH && driver.power == 0) tripped_ = false;
        Handles out = driver;
        // Only the brake is replaced; power and reverser pass through as the driver set them.
        if (tripped_) out.brake = emergency_;
        if (panel != nullptr) {
            panel[GUARD_INDICATOR] = tripped_ ? 1 : 0;
            // Checked before the cast, which is undefined for NaN or values beyond int32_t. Those
            // show 0, as do negative speeds; 79.9 shows 79.
            const bool shown = state.speed >= 0.0f && state.speed < 10000.0f;
            panel[GUARD_SPEED_ELEMENT] = shown ? static_cast<int32_t>(state.speed) : 0;
        }
        return out;
    }
    // Written directly by the exported setters. It starts at zero, so power counts as off until
    // SetPower is called.
    Handles driver{};

private:
    int32_t emergency_ = 9;
    bool tripped_ = false;
};

guard the_guard;

} // namespace

ATS_EXPORT void ATS_CALL Load() noexcept {
    the_guard.reset();
}
ATS_EXPORT void ATS_CALL Dispose() noexcept {
    the_guard.reset();
}
ATS_EXPORT int32_t ATS_CALL GetPluginVersion() noexcept {
    return ATS_INTERFACE_VERSION;
}
ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec spec) noexcept {
    the_guard.spec(spec);
}
ATS_EXPORT void ATS_CALL Initialize(int32_t) noexcept {
    the_guard.reset();
}
ATS_EXPORT Handles ATS_CALL Elapse(VehicleState state, int32_t* panel, int32_t*) noexcept {
    return the_guard.frame(state, panel);
}
ATS_EXPORT void ATS_CALL SetPower(int32_t notch) noexcept {
    the_guard.driver.power = notch;
}
ATS_EXPORT void ATS_CALL SetBrake(int32_t notch) noexcept {
    the_guard.driver.brake = notch;
}
ATS_EXPORT void ATS_CALL SetReverser(int32_t position) noexcept {
    the_guard.driver.reverser = position;
}
ATS_EXPORT void ATS_CALL KeyDown(int32_t) noexcept {}
ATS_EXPORT void ATS_CALL KeyUp(int32_t) noexcept {}
ATS_EXPORT void ATS_CALL HornBlow(int32_t) noexcept {}
ATS_EXPORT void ATS_CALL DoorOpen() noexcept {}
ATS_EXPORT void ATS_CALL DoorClose() noexcept {}
ATS_EXPORT void ATS_CALL SetSignal(int32_t) noexcept {}
ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData) noexcept {}
