/* A plug-in with a fault behind magic values, as the fuzzers must find it: a beacon of type 44
   whose optional value is 73 arms it, and key 29 pressed within three calls after that writes
   through a null pointer. Nothing else it does is wrong, and nothing it shows gives a hint. Only
   Load disarms it: Dispose is a call like the others, as a module may keep state past it. */
#include <simhost/host_records.hpp>

static int32_t* volatile nowhere = 0;
static int armed; /* calls left in which key 29 crashes */
static Handles driver;

static void count_down(void) {
    if (armed > 0) --armed;
}

ATS_EXPORT void ATS_CALL Load(void) {
    armed = 0;
}
ATS_EXPORT void ATS_CALL Dispose(void) {
    count_down();
}
ATS_EXPORT int32_t ATS_CALL GetPluginVersion(void) {
    count_down();
    return ATS_INTERFACE_VERSION;
}
ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec spec) {
    (void)spec;
    count_down();
}
ATS_EXPORT void ATS_CALL Initialize(int32_t brake_mode) {
    (void)brake_mode;
    count_down();
}
ATS_EXPORT Handles ATS_CALL Elapse(VehicleState state, int32_t* panel, int32_t* sound) {
    (void)state, (void)sound;
    count_down();
    if (panel != 0) panel[22] = 0;
    return driver;
}
ATS_EXPORT void ATS_CALL SetPower(int32_t notch) {
    count_down();
    driver.power = notch;
}
ATS_EXPORT void ATS_CALL SetBrake(int32_t notch) {
    count_down();
    driver.brake = notch;
}
ATS_EXPORT void ATS_CALL SetReverser(int32_t position) {
    count_down();
    driver.reverser = position;
}
ATS_EXPORT void ATS_CALL KeyDown(int32_t key_code) {
    if (armed > 0 && key_code == 29) *nowhere = key_code;
    count_down();
}
ATS_EXPORT void ATS_CALL KeyUp(int32_t key_code) {
    (void)key_code;
    count_down();
}
ATS_EXPORT void ATS_CALL HornBlow(int32_t horn) {
    (void)horn;
    count_down();
}
ATS_EXPORT void ATS_CALL DoorOpen(void) {
    count_down();
}
ATS_EXPORT void ATS_CALL DoorClose(void) {
    count_down();
}
ATS_EXPORT void ATS_CALL SetSignal(int32_t aspect) {
    (void)aspect;
    count_down();
}
ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData beacon) {
    count_down();
    if (beacon.type == 44 && beacon.optional == 73) armed = 3;
}
