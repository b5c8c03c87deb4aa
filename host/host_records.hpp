// The host's plug-in interface: the records it passes and receives, and the sixteen functions it
// calls by name. The layouts are the host's (little-endian, natural alignment) and must not change;
// every size and offset is pinned below. The host never runs two of these functions at once.
#pragma once

#include <cstddef>
#include <cstdint>

// The module defines ATS_BUILDING_MODULE and exports the functions; everyone else (the stand-in
// host, the tests) only declares them, to name their types.
#if defined(_WIN32)
#define ATS_CALL __stdcall
#if defined(ATS_BUILDING_MODULE)
#define ATS_EXPORT extern "C" __declspec(dllexport)
#else
#define ATS_EXPORT extern "C"
#endif
#else
#define ATS_CALL
#if defined(ATS_BUILDING_MODULE)
#define ATS_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define ATS_EXPORT extern "C"
#endif
#endif

// The vehicle's notches and size, as the host reports them once per vehicle.
struct VehicleSpec {
    int32_t brake_notches; // number of service brake notches
    int32_t power_notches; // number of power notches
    int32_t ats_notch;     // brake notch designated for ATS confirmation
    int32_t b67_notch;     // a second designated brake notch
    int32_t cars;          // number of cars
};
static_assert(sizeof(VehicleSpec) == 20);
static_assert(offsetof(VehicleSpec, brake_notches) == 0);
static_assert(offsetof(VehicleSpec, power_notches) == 4);
static_assert(offsetof(VehicleSpec, ats_notch) == 8);
static_assert(offsetof(VehicleSpec, b67_notch) == 12);
static_assert(offsetof(VehicleSpec, cars) == 16);

// The vehicle's state at the start of a frame.
struct VehicleState {
    double location;    // train position
    float speed;        // signed; negative when running backwards
    int32_t time;       // simulation clock, milliseconds
    float bc_pressure;  // brake cylinder
    float mr_pressure;  // main reservoir
    float er_pressure;  // equalising reservoir
    float bp_pressure;  // brake pipe
    float sap_pressure; // straight air pipe
    float current;      // traction-motor current
};
static_assert(sizeof(VehicleState) == 40);
static_assert(offsetof(VehicleState, location) == 0);
static_assert(offsetof(VehicleState, speed) == 8);
static_assert(offsetof(VehicleState, time) == 12);
static_assert(offsetof(VehicleState, bc_pressure) == 16);
static_assert(offsetof(VehicleState, mr_pressure) == 20);
static_assert(offsetof(VehicleState, er_pressure) == 24);
static_assert(offsetof(VehicleState, bp_pressure) == 28);
static_assert(offsetof(VehicleState, sap_pressure) == 32);
static_assert(offsetof(VehicleState, current) == 36);

// A track beacon the train has just passed.
struct BeaconData {
    int32_t type;     // beacon type; the plug-in acts on 99 only
    int32_t signal;   // aspect of the signal ahead
    float distance;   // distance to the signal ahead
    int32_t optional; // the beacon's free value; 0 or 1 for type 99
};
static_assert(sizeof(BeaconData) == 16);
static_assert(offsetof(BeaconData, type) == 0);
static_assert(offsetof(BeaconData, signal) == 4);
static_assert(offsetof(BeaconData, distance) == 8);
static_assert(offsetof(BeaconData, optional) == 12);

// Handle positions the plug-in asks the host to apply this frame.
struct Handles {
    int32_t brake;       // brake notch
    int32_t power;       // power notch
    int32_t reverser;    // reverser position, 0 is neutral
    int32_t const_speed; // constant-speed command
};
static_assert(sizeof(Handles) == 16);
static_assert(offsetof(Handles, brake) == 0);
static_assert(offsetof(Handles, power) == 4);
static_assert(offsetof(Handles, reverser) == 8);
static_assert(offsetof(Handles, const_speed) == 12);

// The interface version GetPluginVersion reports.
inline constexpr int32_t plugin_interface_version = 0x00020000;

// The panel array the host passes to Elapse holds at least this many elements.
inline constexpr int panel_min_elements = 23;

// Every function may come first, in any order, and may come again after Dispose: each one creates
// the objects it needs. None of them throws or reports an error.

// Called after the module is loaded. Creates the environment, copies the module's directory into
// it, then creates the vehicle.
ATS_EXPORT void ATS_CALL Load() noexcept;

// Called before the module is unloaded, and at any other time. Deletes the vehicle, then the
// environment. The cut-out mode and the track request survive it.
ATS_EXPORT void ATS_CALL Dispose() noexcept;

// Called at any time. Returns plugin_interface_version; creates nothing.
ATS_EXPORT int32_t ATS_CALL GetPluginVersion() noexcept;

// Called when the vehicle is set up. Stores the spec and the notches derived from it.
ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec spec) noexcept;

// Called when a run starts or restarts; the argument (how the brakes start) is ignored. Clears the
// state, doors and speed of both snapshots and resets the vehicle's handle buses.
ATS_EXPORT void ATS_CALL Initialize(int32_t brake_mode) noexcept;

// Called once per simulation frame, after that frame's events. Reads the vehicle state, runs the
// cut-out rule and returns the handles to apply. Writes panel element 22 (the panel holds at least
// panel_min_elements; a null panel is left alone); never touches the sound array.
ATS_EXPORT Handles ATS_CALL Elapse(VehicleState state, int32_t* panel, int32_t* sound) noexcept;

// Called between frames when the driver moves the power handle. Stores the notch.
ATS_EXPORT void ATS_CALL SetPower(int32_t notch) noexcept;

// Called between frames when the driver moves the brake handle. Stores the notch.
ATS_EXPORT void ATS_CALL SetBrake(int32_t notch) noexcept;

// Called between frames when the driver moves the reverser. Stores the position.
ATS_EXPORT void ATS_CALL SetReverser(int32_t position) noexcept;

// Called between frames when the driver presses a key. Marks key (code AND 31) as held.
ATS_EXPORT void ATS_CALL KeyDown(int32_t key_code) noexcept;

// Called between frames when the driver releases a key. Marks key (code AND 31) as released.
ATS_EXPORT void ATS_CALL KeyUp(int32_t key_code) noexcept;

// Called between frames when the driver sounds a horn; the horn is ignored. Creates the vehicle.
ATS_EXPORT void ATS_CALL HornBlow(int32_t horn) noexcept;

// Called between frames when the doors open. Records them as open.
ATS_EXPORT void ATS_CALL DoorOpen() noexcept;

// Called between frames when the doors close. Records them as closed.
ATS_EXPORT void ATS_CALL DoorClose() noexcept;

// Called between frames when the aspect of the signal ahead changes. Stores it; creates the
// vehicle.
ATS_EXPORT void ATS_CALL SetSignal(int32_t aspect) noexcept;

// Called between frames when the train passes a beacon. A type-99 beacon sets or clears the
// cut-out mode and the track request; other beacons are ignored. Creates the vehicle only.
ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData beacon) noexcept;
