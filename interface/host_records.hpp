/* The host's plug-in interface, whole: the records it passes and receives, the sixteen functions
   it calls by name, who calls each, when, how often, what it may assume and what it must not do.
   One header for C (C99 and later) and C++; a module needs nothing else. The layouts are the
   host's (little-endian, natural alignment) and must not change; every size and offset is pinned
   below, and each field says its unit and range.

   What every function may assume:
   - The host calls them all on one thread and never runs two at once, nor one inside another.
   - Any function may come first, in any order, and again after Dispose; a module must not rely on
     Load having been called, nor on Dispose being the last call before the module is unloaded.
   - Records are passed and returned by value. A pointer the host gives (the panel and sound
     arrays) is valid during that call only.
   - Any value of a field may arrive: a notch past the spec's, a negative count, a NaN or an
     infinite real. No function is told of an error, and none can report one.

   What no function may do:
   - throw an exception out of the call, end the process, or block (wait for a lock, a file, the
     network, another thread): the host's frame waits for it;
   - keep the panel or sound pointer past the call, or write outside the arrays;
   - call back into the host: there is no function to call.

   Calling convention and export names: each function is exported by its plain name ("Elapse").
   On 32-bit Windows the host calls them stdcall (the callee pops its arguments), whose names a
   compiler decorates (_Elapse@48 with MSVC, Elapse@48 with MinGW): link with the package's
   host_exports.def, or with MinGW's --kill-at, so that the DLL exports them undecorated. On
   64-bit Windows there is one convention and no decoration; elsewhere (a shared object) the
   platform's C convention, the names as they are. */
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

/* The vehicle's notches and size, as the host reports them to SetVehicleSpec. A notch count is a
   number of positions: with brake_notches 8 the service notches are 1 to 8, and 9 is the
   emergency brake. */
typedef struct VehicleSpec {
    int32_t brake_notches; /* [notches] service brake notches; 0 or more */
    int32_t power_notches; /* [notches] power notches; 0 or more */
    int32_t ats_notch;     /* [notch] designated for ATS confirmation; 0..brake_notches */
    int32_t b67_notch;     /* [notch] a second designated brake notch; 0..brake_notches */
    int32_t cars;          /* [cars] cars in the train; 1 or more */
} VehicleSpec;
ATS_STATIC_ASSERT(sizeof(VehicleSpec) == 20, "VehicleSpec is 20 bytes");
ATS_STATIC_ASSERT(offsetof(VehicleSpec, brake_notches) == 0, "VehicleSpec.brake_notches at 0");
ATS_STATIC_ASSERT(offsetof(VehicleSpec, power_notches) == 4, "VehicleSpec.power_notches at 4");
ATS_STATIC_ASSERT(offsetof(VehicleSpec, ats_notch) == 8, "VehicleSpec.ats_notch at 8");
ATS_STATIC_ASSERT(offsetof(VehicleSpec, b67_notch) == 12, "VehicleSpec.b67_notch at 12");
ATS_STATIC_ASSERT(offsetof(VehicleSpec, cars) == 16, "VehicleSpec.cars at 16");

/* The vehicle's state at the start of a frame, as the host passes it to Elapse. */
typedef struct VehicleState {
    double location;    /* [m] the train's position along the track; any value */
    float speed;        /* [km/h] signed: negative when running backwards */
    int32_t time;       /* [ms] the simulation clock; 0 or more, and it wraps past 2^31 - 1 */
    float bc_pressure;  /* [kPa] brake cylinder; 0 or more */
    float mr_pressure;  /* [kPa] main reservoir; 0 or more */
    float er_pressure;  /* [kPa] equalising reservoir; 0 or more */
    float bp_pressure;  /* [kPa] brake pipe; 0 or more */
    float sap_pressure; /* [kPa] straight air pipe; 0 or more */
    float current;      /* [A] traction-motor current; negative while braking electrically */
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

/* A track beacon the train has just passed, as the host passes it to SetBeaconData. */
typedef struct BeaconData {
    int32_t type;     /* [type] the beacon's type, chosen by the route's author; any value */
    int32_t signal;   /* [aspect] the aspect of the signal ahead; any value */
    float distance;   /* [m] to the signal ahead; 0 or more */
    int32_t optional; /* [value] the beacon's free value, its meaning set by its type */
} BeaconData;
ATS_STATIC_ASSERT(sizeof(BeaconData) == 16, "BeaconData is 16 bytes");
ATS_STATIC_ASSERT(offsetof(BeaconData, type) == 0, "BeaconData.type at 0");
ATS_STATIC_ASSERT(offsetof(BeaconData, signal) == 4, "BeaconData.signal at 4");
ATS_STATIC_ASSERT(offsetof(BeaconData, distance) == 8, "BeaconData.distance at 8");
ATS_STATIC_ASSERT(offsetof(BeaconData, optional) == 12, "BeaconData.optional at 12");

/* The handle positions the module asks the host to apply this frame, returned by Elapse. The
   host applies what it is given; to leave a handle as the driver set it, return the driver's. */
typedef struct Handles {
    int32_t brake;       /* [notch] 0 released, 1..brake_notches, brake_notches + 1 emergency */
    int32_t power;       /* [notch] 0 off, 1..power_notches */
    int32_t reverser;    /* [position] -1 backward, 0 neutral, 1 forward */
    int32_t const_speed; /* [command] the constant-speed command; 0 asks for nothing */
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

/* The sixteen functions, one row each: X(result, name, parameters), each with who calls it,
   when, how often and what it may assume. This table is the one list of them: the declarations
   below, a host's resolution and dispatch, and the lists of exports a linker is given are made
   from it. */
#define ATS_ENTRY_POINTS(X)                                                                        \
    /* By the host, once after it has loaded the module and before the first run; again after a    \
       Dispose when it reuses the module. May assume nothing of the calls before it. Sets the      \
       module up; allocating here is fine. */                                                      \
    X(void, Load, (void))                                                                          \
    /* By the host before it unloads the module, and at any other time it likes: twice in a row,   \
       before Load, and with other calls after it. Frees what the module holds; the module must    \
       not be left broken for the calls that may follow. */                                        \
    X(void, Dispose, (void))                                                                       \
    /* By the host at any time, usually once right after loading, before Load. Returns             \
       ATS_INTERFACE_VERSION and nothing else; a host may refuse a module that returns another     \
       value. */                                                                                   \
    X(int32_t, GetPluginVersion, (void))                                                           \
    /* By the host when the vehicle is set up, before its first run, and again whenever it         \
       changes; any number of times, also never. Each field may hold any value: check it before    \
       using it as an index. */                                                                    \
    X(void, SetVehicleSpec, (VehicleSpec spec))                                                    \
    /* By the host when a run starts or restarts (the start of a drive, a jump to another          \
       station), before the frames of that run. `brake_mode` says how the brakes start; its        \
       values are the host's, and any may come. */                                                 \
    X(void, Initialize, (int32_t brake_mode))                                                      \
    /* By the host once per simulation frame, many times a second, each frame moving the clock on  \
       by a step the host chooses, after the frame's other calls, for as long as the vehicle       \
       runs. `panel` holds at least ATS_PANEL_MIN_ELEMENTS elements and `sound` as many as the     \
       host gives; either may be null. The module writes the elements it shows and may read them   \
       back; the pointers are valid during this call only. Returns the handles the host applies    \
       this frame. Spends well under a millisecond: no allocation, no system call, no lock. */     \
    X(Handles, Elapse, (VehicleState state, int32_t * panel, int32_t * sound))                     \
    /* By the host between frames, when the driver moves the power handle to `notch` (any value,   \
       usually 0..power_notches). */                                                               \
    X(void, SetPower, (int32_t notch))                                                             \
    /* By the host between frames, when the driver moves the brake handle to `notch` (any value,   \
       usually 0..brake_notches + 1). */                                                           \
    X(void, SetBrake, (int32_t notch))                                                             \
    /* By the host between frames, when the driver moves the reverser to `position` (any value,    \
       usually -1, 0 or 1). */                                                                     \
    X(void, SetReverser, (int32_t position))                                                       \
    /* By the host between frames, when the driver presses the key with this code (any value); a   \
       held key is not repeated. */                                                                \
    X(void, KeyDown, (int32_t key_code))                                                           \
    /* By the host between frames, when the driver releases the key with this code; it may come    \
       without a KeyDown before it. */                                                             \
    X(void, KeyUp, (int32_t key_code))                                                             \
    /* By the host between frames, when the driver sounds horn number `horn` (any value). */       \
    X(void, HornBlow, (int32_t horn))                                                              \
    /* By the host between frames, when the doors open; it may come twice without a DoorClose      \
       between. */                                                                                 \
    X(void, DoorOpen, (void))                                                                      \
    /* By the host between frames, when the doors close; it may come twice without a DoorOpen      \
       between. */                                                                                 \
    X(void, DoorClose, (void))                                                                     \
    /* By the host between frames, when the aspect of the signal ahead changes (any value). */     \
    X(void, SetSignal, (int32_t aspect))                                                           \
    /* By the host between frames, when the train passes a track beacon; several may come between  \
       two frames. */                                                                              \
    X(void, SetBeaconData, (BeaconData beacon))

#define ATS_DECLARE_ENTRY_POINT(result, name, parameters)                                          \
    ATS_EXPORT result ATS_CALL name parameters ATS_NOEXCEPT;
ATS_ENTRY_POINTS(ATS_DECLARE_ENTRY_POINT)
#undef ATS_DECLARE_ENTRY_POINT

#endif
