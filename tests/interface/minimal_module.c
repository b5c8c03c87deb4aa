/* A minimal correct module of the interface, written in C99 against interface/host_records.hpp:
   it passes the driver's handles through unchanged and writes nothing into the host's arrays.

   Built with WRONG_CONVENTION, the same module defines every function in the convention where the
   caller pops the arguments (cdecl) instead of the host's: a fixture that a host's stack check
   must catch on 32-bit Windows. Those definitions are named apart from the header's declarations,
   and a .def file exports them under the plain names. */
#include "interface/host_records.hpp"

#if defined(WRONG_CONVENTION)
#define ENTRY(result, name) result __cdecl wrong_##name
#else
#define ENTRY(result, name) ATS_EXPORT result ATS_CALL name
#endif

/* The handles as the driver last set them: a new instance starts from none. */
static Handles driver;

ENTRY(void, Load)(void) {
    Handles none = {0, 0, 0, 0};
    driver = none;
}

ENTRY(void, Dispose)(void) {}

ENTRY(int32_t, GetPluginVersion)(void) {
    return ATS_INTERFACE_VERSION;
}

ENTRY(void, SetVehicleSpec)(VehicleSpec spec) {
    (void)spec;
}

ENTRY(void, Initialize)(int32_t brake_mode) {
    (void)brake_mode;
}

ENTRY(Handles, Elapse)(VehicleState state, int32_t* panel, int32_t* sound) {
    (void)state;
    (void)panel;
    (void)sound;
    return driver;
}

ENTRY(void, SetPower)(int32_t notch) {
    driver.power = notch;
}

ENTRY(void, SetBrake)(int32_t notch) {
    driver.brake = notch;
}

ENTRY(void, SetReverser)(int32_t position) {
    driver.reverser = position;
}

ENTRY(void, KeyDown)(int32_t key_code) {
    (void)key_code;
}

ENTRY(void, KeyUp)(int32_t key_code) {
    (void)key_code;
}

ENTRY(void, HornBlow)(int32_t horn) {
    (void)horn;
}

ENTRY(void, DoorOpen)(void) {}

ENTRY(void, DoorClose)(void) {}

ENTRY(void, SetSignal)(int32_t aspect) {
    (void)aspect;
}

ENTRY(void, SetBeaconData)(BeaconData beacon) {
    (void)beacon;
}
