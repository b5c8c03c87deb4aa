/* The sixteen entry points of a module that does nothing wrong: each calls the fault's hook. */
#include "broken.h"

/* Each export goes through hook, which raises that entry's own counter before calling the fault,
   so the first call of an entry is number 1, and Dispose resets nothing. Only Elapse passes arrays
   on. It then returns broken_handles as the fault left them, so a fault changes the handles by
   writing that global, not through its return value. */
static long calls[broken_entry_count];

Handles broken_handles = {0, 0, 0, 0};

static int32_t hook(enum broken_entry entry, int32_t value, int32_t* panel, int32_t* sound) {
    return broken_hook(entry, ++calls[entry], value, panel, sound);
}

ATS_EXPORT void ATS_CALL Load(void) {
    hook(at_Load, 0, 0, 0);
}
ATS_EXPORT void ATS_CALL Dispose(void) {
    hook(at_Dispose, 0, 0, 0);
}
ATS_EXPORT int32_t ATS_CALL GetPluginVersion(void) {
    const int32_t version = hook(at_GetPluginVersion, 0, 0, 0);
    /* A hook result of 0 means no override, so a fault cannot make the module report version 0. */
    return version != 0 ? version : ATS_INTERFACE_VERSION;
}
ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec spec) {
    hook(at_SetVehicleSpec, spec.brake_notches, 0, 0);
}
ATS_EXPORT void ATS_CALL Initialize(int32_t brake_mode) {
    hook(at_Initialize, brake_mode, 0, 0);
}
ATS_EXPORT Handles ATS_CALL Elapse(VehicleState state, int32_t* panel, int32_t* sound) {
    hook(at_Elapse, state.time, panel, sound);
    /* Runs after the hook, so a value the fault put in panel[22] is cleared; a null panel is
       skipped here, but the hook has already received it. */
    if (panel != 0) panel[22] = 0;
    return broken_handles;
}
ATS_EXPORT void ATS_CALL SetPower(int32_t notch) {
    hook(at_SetPower, notch, 0, 0);
}
ATS_EXPORT void ATS_CALL SetBrake(int32_t notch) {
    hook(at_SetBrake, notch, 0, 0);
}
ATS_EXPORT void ATS_CALL SetReverser(int32_t position) {
    hook(at_SetReverser, position, 0, 0);
}
ATS_EXPORT void ATS_CALL KeyDown(int32_t key_code) {
    hook(at_KeyDown, key_code, 0, 0);
}
ATS_EXPORT void ATS_CALL KeyUp(int32_t key_code) {
    hook(at_KeyUp, key_code, 0, 0);
}
ATS_EXPORT void ATS_CALL HornBlow(int32_t horn) {
    hook(at_HornBlow, horn, 0, 0);
}
ATS_EXPORT void ATS_CALL DoorOpen(void) {
    hook(at_DoorOpen, 0, 0, 0);
}
#if !defined(BROKEN_WITHOUT_DOOR_CLOSE)
ATS_EXPORT void ATS_CALL DoorClose(void) {
    hook(at_DoorClose, 0, 0, 0);
}
#endif
ATS_EXPORT void ATS_CALL SetSignal(int32_t aspect) {
    hook(at_SetSignal, aspect, 0, 0);
}
ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData beacon) {
    hook(at_SetBeaconData, beacon.type, 0, 0);
}
