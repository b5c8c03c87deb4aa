/* A tiny plug-in that shows on its panel what the host reports, as a start for a plug-in of your
   own and as the module simhost's own tests drive: panel elements 0 to 7 hold the location, the
   five pressures, the current and the speed of the last frame (whole units); sound element 3
   counts the horn blows. The driver's handles pass through unchanged. */
#include <simhost/host_records.hpp>

static Handles driver;
static int32_t horn_blows;

ATS_EXPORT void ATS_CALL Load(void) {
    Handles none = {0, 0, 0, 0};
    driver = none;
    horn_blows = 0;
}
ATS_EXPORT void ATS_CALL Dispose(void) {}
ATS_EXPORT int32_t ATS_CALL GetPluginVersion(void) {
    return ATS_INTERFACE_VERSION;
}
ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec spec) {
    (void)spec;
}
ATS_EXPORT void ATS_CALL Initialize(int32_t brake_mode) {
    (void)brake_mode;
}

/* Whole units, and 0 for what no int32 holds (NaN, infinities, huge values). */
static int32_t whole(double value) {
    return value > -2147483648.0 && value < 2147483648.0 ? (int32_t)value : 0;
}

ATS_EXPORT Handles ATS_CALL Elapse(VehicleState state, int32_t* panel, int32_t* sound) {
    if (panel != 0) {
        panel[0] = whole(state.location);
        panel[1] = whole(state.bc_pressure);
        panel[2] = whole(state.mr_pressure);
        panel[3] = whole(state.er_pressure);
        panel[4] = whole(state.bp_pressure);
        panel[5] = whole(state.sap_pressure);
        panel[6] = whole(state.current);
        panel[7] = whole(state.speed);
    }
    if (sound != 0) sound[3] = horn_blows;
    return driver;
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
    ++horn_blows;
}
ATS_EXPORT void ATS_CALL DoorOpen(void) {}
ATS_EXPORT void ATS_CALL DoorClose(void) {}
ATS_EXPORT void ATS_CALL SetSignal(int32_t aspect) {
    (void)aspect;
}
ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData beacon) {
    (void)beacon;
}
