// A whole module in C++: key 2 turns an indicator (panel element 10) on and off; the handles are
// the driver's, passed through. No exception leaves a function: each is noexcept, as declared.
#include <simhost/host_records.hpp>

namespace {

struct module_state {
    Handles driver{}; // the handles as the driver last set them
    bool indicator = false;
    bool key_held = false; // key 2, so that a held key toggles once
};

module_state state; // nothing to allocate, so nothing to fail or leak

} // namespace

// One line a function, to read at a glance.
// clang-format off
ATS_EXPORT void ATS_CALL Load() noexcept { state.indicator = false; }
ATS_EXPORT void ATS_CALL Dispose() noexcept { state.indicator = false; }
ATS_EXPORT int32_t ATS_CALL GetPluginVersion() noexcept { return ATS_INTERFACE_VERSION; }
ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec) noexcept {}
ATS_EXPORT void ATS_CALL Initialize(int32_t) noexcept {}

ATS_EXPORT Handles ATS_CALL Elapse(VehicleState, int32_t* panel, int32_t*) noexcept {
    if (panel != nullptr) panel[10] = state.indicator ? 1 : 0; // ATS_PANEL_MIN_ELEMENTS is 23
    return state.driver;
}

ATS_EXPORT void ATS_CALL SetPower(int32_t notch) noexcept { state.driver.power = notch; }
ATS_EXPORT void ATS_CALL SetBrake(int32_t notch) noexcept { state.driver.brake = notch; }
ATS_EXPORT void ATS_CALL SetReverser(int32_t position) noexcept { state.driver.reverser = position; }

ATS_EXPORT void ATS_CALL KeyDown(int32_t key) noexcept {
    if (key == 2 && !state.key_held) state.indicator = !state.indicator;
    if (key == 2) state.key_held = true;
}

ATS_EXPORT void ATS_CALL KeyUp(int32_t key) noexcept { state.key_held = state.key_held && key != 2; }
ATS_EXPORT void ATS_CALL HornBlow(int32_t) noexcept {}
ATS_EXPORT void ATS_CALL DoorOpen() noexcept {}
ATS_EXPORT void ATS_CALL DoorClose() noexcept {}
ATS_EXPORT void ATS_CALL SetSignal(int32_t) noexcept {}
ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData) noexcept {}
// clang-format on
