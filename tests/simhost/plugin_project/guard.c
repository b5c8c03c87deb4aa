/* The overspeed guard in C. */
#include "guard.h"

#include <simhost/host_records.hpp>

/* The handles as SetPower, SetBrake and SetReverser last left them. Elapse changes only a copy, so
   the driver's own brake notch comes back once the guard lets go. */
static Handles driver;
static int32_t emergency = 9;
static int tripped;

ATS_EXPORT void ATS_CALL Load(void) {
    tripped = 0;
}
ATS_EXPORT void ATS_CALL Dispose(void) {
    tripped = 0;
}
ATS_EXPORT int32_t ATS_CALL GetPluginVersion(void) {
    return ATS_INTERFACE_VERSION;
}

ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec spec) {
    /* One notch above the service notches: 8 notches give 9. A count below 1 or above 999 falls
       back to 9. */
    emergency = spec.brake_notches > 0 && spec.brake_notches < 1000 ? spec.brake_notches + 1 : 9;
}

ATS_EXPORT void ATS_CALL Initialize(int32_t brake_mode) {
    (void)brake_mode;
    tripped = 0;
}

ATS_EXPORT Handles ATS_CALL Elapse(VehicleState state, int32_t* panel, int32_t* sound) {
    Handles out = driver;
    (void)sound;
    if (state.speed > GUARD_LIMIT_KMH) tripped = 1;
    /* Release needs both conditions: at 75 km/h with power at 3 the brake stays on. Exactly 80
       does not trip the guard and permits release. A NaN speed fails both comparisons and leaves
       the state as it was. */
    if (tripped && state.speed <= GUARD_LIMIT_KMH && driver.power == 0) tripped = 0;
    if (tripped) out.brake = emergency;
    /* The brake is already decided here, so a null panel loses only the display. */
    if (panel != 0) {
        panel[GUARD_INDICATOR] = tripped;
        /* Whole km/h, within what an element holds. */
        panel[GUARD_SPEED_ELEMENT] =
            state.speed >= 0.0f && state.speed < 10000.0f ? (int32_t)state.speed : 0;
    }
    return out;
}

ATS_EXPORT void ATS_CALL SetPower(int32_t notch) {
    driver.power = notch;
}
ATS_EXPORT void ATS_CALL SetBrake(int32_t notch) {
    driver.brake = notch;
}
ATS_EXPORT void ATS_CALL SetReverser(int32_t position) {
    driver.reverser = position;
}
ATS_EXPORT void ATS_CALL KeyDown(int32_t key_code) {
    (void)key_code;
}
ATS_EXPORT void ATS_CALL KeyUp(int32_t key_code) {
    (void)key_code;
}
ATS_EXPORT void ATS_CALL HornBlow(int32_t horn) {
    (void)horn;
}
ATS_EXPORT void ATS_CALL DoorOpen(void) {}
ATS_EXPORT void ATS_CALL DoorClose(void) {}
ATS_EXPORT void ATS_CALL SetSignal(int32_t aspect) {
    (void)aspect;
}
ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData beacon) {
    (void)beacon;
}
