/* The host's plug-in interface: the records it passes and receives, and the sixteen functions it
   calls by name. One header for C (C99 and later) and C++. The layouts are the host's
   (little-endian, natural alignment) and must not change; every size and offset is pinned below.

   What every function may assume:
   - The host never runs two of these functions at once, and calls them all on one thread.
   - Any function may come first, in any order, and again after Dispose; a plug-in must not rely
     on Load having been called, nor on Dispose being the last call before the module is unloaded.
   - Records are passed and returned by value; the plug-in keeps no pointer the host gives it
     beyond the call that gave it.
   - No function may throw, end the process or report an error: there is no channel for one. */
#ifndef ATS_HOST_RECORDS_HPP
#define ATS_HOST_RECORDS_HPP

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define ATS_EXTERN_C extern "C"
#define ATS_NOEXCEPT noexcept
#define ATS_STATIC_ASSERT(condition, what) static_assert(condition, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ATS_EXTERN_C
#define ATS_NOEXCEPT
#define ATS_STATIC_ASSERT(condition, what) _Static_assert(condition, what)
#else
/* C99 has no static assertion: an array of negative size stops the build instead. */
#define ATS_EXTERN_C
#define ATS_NOEXCEPT
#define ATS_ASSERT_NAME_(line) ats_static_assert_##line
#define ATS_ASSERT_NAME(line) ATS_ASSERT_NAME_(line)
#define ATS_STATIC_ASSERT(condition, what)                                                         \
    typedef char ATS_ASSERT_NAME(__LINE__)[(condition) ? 1 : -1]
#endif

/* The host calls the functions with the platform's standard convention: stdcall on 32-bit
   Windows (the callee pops its arguments), the only convention elsewhere. A module defines
   ATS_BUILDING_MODULE and exports them; a host or a test only declares them. */
#if defined(_WIN32)
#define ATS_CALL __stdcall
#if defined(ATS_BUILDING_MODULE)
#define ATS_EXPORT ATS_EXTERN_C __declspec(dllexport)
#else
#define ATS_EXPORT ATS_EXTERN_C
#endif
#else
#define ATS_CALL
#if defined(ATS_BUILDING_MODULE)
#define ATS_EXPORT ATS_EXTERN_C __attribute__((visibility("default")))
#else
#define ATS_EXPORT ATS_EXTERN_C
#endif
#endif

/* The vehicle's notches and size, as the host reports them once per vehicle. */
typedef struct VehicleSpec {
    int32_t brake_notches; /* number of service brake notches */
    int32_t power_notches; /* number of power notches */
    int32_t ats_notch;     /* brake notch designated for ATS confirmation */
    int32_t b67_notch;     /* a second designated brake notch */
    int32_t cars;          /* number of cars */
} VehicleSpec;
ATS_STATIC_ASSERT(sizeof(VehicleSpec) == 20, "VehicleSpec is 20 bytes");
ATS_STATIC_ASSERT(offsetof(VehicleSpec, brake_notches) == 0, "VehicleSpec.brake_notches at 0");
ATS_STATIC_ASSERT(offsetof(VehicleSpec, power_notches) == 4, "VehicleSpec.power_notches at 4");
ATS_STATIC_ASSERT(offsetof(VehicleSpec, ats_notch) == 8, "VehicleSpec.ats_notch at 8");
ATS_STATIC_ASSERT(offsetof(VehicleSpec, b67_notch) == 12, "VehicleSpec.b67_notch at 12");
ATS_STATIC_ASSERT(offsetof(VehicleSpec, cars) == 16, "VehicleSpec.cars at 16");

/* The vehicle's state at the start of a frame. */
typedef struct VehicleState {
    double location;    /* train position */
    float speed;        /* signed; negative when running backwards */
    int32_t time;       /* simulation clock, milliseconds */
    float bc_pressure;  /* brake cylinder */
    float mr_pressure;  /* main reservoir */
    float er_pressure;  /* equalising reservoir */
    float bp_pressure;  /* brake pipe */
    float sap_pressure; /* straight air pipe */
    float current;      /* traction-motor current */
} VehicleState;
ATS_STATIC_ASSERT(sizeof(VehicleState) == 40, "VehicleState is 40 bytes");
ATS_STATIC_ASSERT(offsetof(VehicleState, location) == 0, "VehicleState.location at 0");
ATS_STATIC_ASSERT(offsetof(VehicleState, speed) == 8, "VehicleState.speed at 8");
ATS_STATIC_ASSERT(offsetof(VehicleState, time) == 12, "VehicleState.time at 12");
ATS_STATIC_ASSERT(offsetof(VehicleState, bc_pressure) == 16, "VehicleState.bc_pressure at 16");
ATS_STATIC_ASSERT(offsetof(VehicleState, mr_pressure) == 20, "VehicleState.mr_pressure at 20");
ATS_STATIC_ASSERT(offsetof(VehicleState, er_pressure) == 24, "VehicleState.er_pressure at 24");
ATS_STATIC_ASSERT(offsetof(VehicleState, bp_pressure) == 28, "VehicleState.bp_pressure at 28");
ATS_STATIC_ASSERT(offsetof(VehicleState, sap_pressure) == 32, "VehicleState.sap_pressure at 32");
ATS_STATIC_ASSERT(offsetof(VehicleState, current) == 36, "VehicleState.current at 36");

/* A track beacon the train has just passed. */
typedef struct BeaconData {
    int32_t type;     /* beacon type */
    int32_t signal;   /* aspect of the signal ahead */
    float distance;   /* distance to the signal ahead */
    int32_t optional; /* the beacon's free value, its meaning set by its type */
} BeaconData;
ATS_STATIC_ASSERT(sizeof(BeaconData) == 16, "BeaconData is 16 bytes");
ATS_STATIC_ASSERT(offsetof(BeaconData, type) == 0, "BeaconData.type at 0");
ATS_STATIC_ASSERT(offsetof(BeaconData, signal) == 4, "BeaconData.signal at 4");
ATS_STATIC_ASSERT(offsetof(BeaconData, distance) == 8, "BeaconData.distance at 8");
ATS_STATIC_ASSERT(offsetof(BeaconData, optional) == 12, "BeaconData.optional at 12");

/* Handle positions the plug-in asks the host to apply this frame. */
typedef struct Handles {
    int32_t brake;       /* brake notch */
    int32_t power;       /* power notch */
    int32_t reverser;    /* reverser position, 0 is neutral */
    int32_t const_speed; /* constant-speed command */
} Handles;
ATS_STATIC_ASSERT(sizeof(Handles) == 16, "Handles is 16 bytes");
ATS_STATIC_ASSERT(offsetof(Handles, brake) == 0, "Handles.brake at 0");
ATS_STATIC_ASSERT(offsetof(Handles, power) == 4, "Handles.power at 4");
ATS_STATIC_ASSERT(offsetof(Handles, reverser) == 8, "Handles.reverser at 8");
ATS_STATIC_ASSERT(offsetof(Handles, const_speed) == 12, "Handles.const_speed at 12");

enum {
    /* The interface version a module reports from GetPluginVersion. */
    ATS_INTERFACE_VERSION = 0x00020000,
    /* The panel array the host passes to Elapse holds at least this many elements. */
    ATS_PANEL_MIN_ELEMENTS = 23
};

/* The sixteen functions, one row each: X(result, name, parameters). This table is the one list
   of them: the declarations below, and a host's resolution and dispatch, are made from it. */
#define ATS_ENTRY_POINTS(X)                                                                        \
    /* Called once after the host has loaded the module, before the first run. */                  \
    X(void, Load, (void))                                                                          \
    /* Called before the host unloads the module; the host may also call it at any other time,     \
       and call other functions after it. */                                                       \
    X(void, Dispose, (void))                                                                       \
    /* Called at any time, usually right after loading: which interface the module speaks. Must    \
       return ATS_INTERFACE_VERSION. */                                                            \
    X(int32_t, GetPluginVersion, (void))                                                           \
    /* Called when the vehicle is set up, before its first run, and again when it changes. */      \
    X(void, SetVehicleSpec, (VehicleSpec spec))                                                    \
    /* Called when a run starts or restarts (a jump to another station, a restart).                \
       `brake_mode` says how the brakes start; its values are the host's. */                       \
    X(void, Initialize, (int32_t brake_mode))                                                      \
    /* Called once per simulation frame, after that frame's events, with the vehicle's state.      \
       `panel` and `sound` are the host's arrays, valid only during this call: panel holds at      \
       least ATS_PANEL_MIN_ELEMENTS elements, sound as many as the host gives, and either may be   \
       null. Returns the handles the host applies this frame. */                                   \
    X(Handles, Elapse, (VehicleState state, int32_t * panel, int32_t * sound))                     \
    /* Called between frames when the driver moves the power handle to `notch`. */                 \
    X(void, SetPower, (int32_t notch))                                                             \
    /* Called between frames when the driver moves the brake handle to `notch`. */                 \
    X(void, SetBrake, (int32_t notch))                                                             \
    /* Called between frames when the driver moves the reverser to `position`. */                  \
    X(void, SetReverser, (int32_t position))                                                       \
    /* Called between frames when the driver presses the key with this code. */                    \
    X(void, KeyDown, (int32_t key_code))                                                           \
    /* Called between frames when the driver releases the key with this code. */                   \
    X(void, KeyUp, (int32_t key_code))                                                             \
    /* Called between frames when the driver sounds horn number `horn`. */                         \
    X(void, HornBlow, (int32_t horn))                                                              \
    /* Called between frames when the doors open. */                                               \
    X(void, DoorOpen, (void))                                                                      \
    /* Called between frames when the doors close. */                                              \
    X(void, DoorClose, (void))                                                                     \
    /* Called between frames when the aspect of the signal ahead changes. */                       \
    X(void, SetSignal, (int32_t aspect))                                                           \
    /* Called between frames when the train passes a track beacon. */                              \
    X(void, SetBeaconData, (BeaconData beacon))

#define ATS_DECLARE_ENTRY_POINT(result, name, parameters)                                          \
    ATS_EXPORT result ATS_CALL name parameters ATS_NOEXCEPT;
ATS_ENTRY_POINTS(ATS_DECLARE_ENTRY_POINT)
#undef ATS_DECLARE_ENTRY_POINT

#endif
