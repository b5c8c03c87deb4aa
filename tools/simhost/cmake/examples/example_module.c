/* A whole module in C: key 2 turns an indicator (panel element 10) on and off; the handles are
   the driver's, passed through. Every function is safe in any order and with any value. */
#include <simhost/host_records.hpp>

static Handles driver;          /* the handles as the driver last set them */
static int indicator, key_held; /* the indicator's state; key 2 held since the last frame */

/* One line a function, to read at a glance. */
/* clang-format off */
ATS_EXPORT void ATS_CALL Load(void) { indicator = 0; }
ATS_EXPORT void ATS_CALL Dispose(void) { indicator = 0; }
ATS_EXPORT int32_t ATS_CALL GetPluginVersion(void) { return ATS_INTERFACE_VERSION; }
ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec spec) { (void)spec; }
ATS_EXPORT void ATS_CALL Initialize(int32_t brake_mode) { (void)brake_mode; }

ATS_EXPORT Handles ATS_CALL Elapse(VehicleState state, int32_t* panel, int32_t* sound) {
    (void)state;
    (void)sound;
    if (panel != NULL) panel[10] = indicator; /* ATS_PANEL_MIN_ELEMENTS is 23 */
    return driver;
}

ATS_EXPORT void ATS_CALL SetPower(int32_t notch) { driver.power = notch; }
ATS_EXPORT void ATS_CALL SetBrake(int32_t notch) { driver.brake = notch; }
ATS_EXPORT void ATS_CALL SetReverser(int32_t position) { driver.reverser = position; }

ATS_EXPORT void ATS_CALL KeyDown(int32_t key_code) {
    if (key_code == 2 && !key_held) indicator = !indicator;
    if (key_code == 2) key_held = 1;
}

ATS_EXPORT void ATS_CALL KeyUp(int32_t key_code) {
    if (key_code == 2) key_held = 0;
}

ATS_EXPORT void ATS_CALL HornBlow(int32_t horn) { (void)horn; }
ATS_EXPORT void ATS_CALL DoorOpen(void) {}
ATS_EXPORT void ATS_CALL DoorClose(void) {}
ATS_EXPORT void ATS_CALL SetSignal(int32_t aspect) { (void)aspect; }
ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData beacon) { (void)beacon; }
/* clang-format on */
