// Deliberately broken plug-in modules, one fault each, for testing simhost check.
#include "host/host_records.hpp"

namespace {
#if defined(BROKEN_HANG)
volatile bool forever = true;
#endif
#if defined(BROKEN_CRASH)
int32_t* volatile nowhere = nullptr;
#endif
} // namespace

ATS_EXPORT void ATS_CALL Load() noexcept {}
ATS_EXPORT void ATS_CALL Dispose() noexcept {}
ATS_EXPORT int32_t ATS_CALL GetPluginVersion() noexcept {
#if defined(BROKEN_VERSION)
    return 0x00010000;
#else
    return ATS_INTERFACE_VERSION;
#endif
}
ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec) noexcept {}
ATS_EXPORT void ATS_CALL Initialize(int32_t) noexcept {}
ATS_EXPORT Handles ATS_CALL Elapse(VehicleState, int32_t* panel, int32_t*) noexcept {
#if defined(BROKEN_OVERRUN)
    panel[23] = 1;
#endif
    panel[22] = 0;
    return Handles{0, 0, 0, 0};
}
ATS_EXPORT void ATS_CALL SetPower(int32_t) noexcept {}
ATS_EXPORT void ATS_CALL SetBrake(int32_t) noexcept {}
ATS_EXPORT void ATS_CALL SetReverser(int32_t) noexcept {}
ATS_EXPORT void ATS_CALL KeyDown(int32_t) noexcept {}
ATS_EXPORT void ATS_CALL KeyUp(int32_t) noexcept {}
ATS_EXPORT void ATS_CALL HornBlow(int32_t) noexcept {
#if defined(BROKEN_HANG)
    while (forever) {}
#endif
}
ATS_EXPORT void ATS_CALL DoorOpen() noexcept {}
#if !defined(BROKEN_MISSING)
ATS_EXPORT void ATS_CALL DoorClose() noexcept {}
#endif
ATS_EXPORT void ATS_CALL SetSignal(int32_t aspect) noexcept {
#if defined(BROKEN_CRASH)
    *nowhere = aspect;
#else
    (void)aspect;
#endif
}
ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData) noexcept {}
