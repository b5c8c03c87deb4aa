// The sixteen functions the host calls. Each hands over to the object that owns the rule; what
// they share, obtaining the objects and catching at the edge, is written once here.
#include "ats/environment.hpp"
#include "ats/vehicle.hpp"
#include "host/module_directory.hpp"
#include "interface/host_records.hpp"

#include <algorithm>

namespace {

// The emergency notch of the last spec the host reported, kept outside the environment so that it
// is known even when the environment could not be created. Never below notch 1, before any spec
// and for any spec: some brake, never none.
int32_t fail_safe_brake = 1;

// Fail-safe rule: when the plug-in cannot create its objects (the only way it can fail), it still
// answers the host, and its own failure never releases a brake or applies power: no power, the
// reverser in neutral and the emergency brake, or the driver's brake where that is more, until a
// later call succeeds in creating them.
Handles fail_safe_handles() noexcept {
    int32_t brake = fail_safe_brake;
    if (ats::environment_instance != nullptr) {
        brake = std::max(brake, ats::environment_instance->current.brake);
    }
    return Handles{brake, 0, 0, 0};
}

// Nothing may escape into the host. The objects' pointers are assigned only once construction
// has completed, so a failed call leaves them null and the next call tries again.
template <class Body> void guarded(Body&& body) noexcept {
    try {
        body();
    } catch (...) {}
}

ats::snapshot& current() {
    return ats::instance_of_environment().current;
}

} // namespace

// Creates the environment, copies the module's directory into it, then creates the vehicle.
ATS_EXPORT void ATS_CALL Load() noexcept {
    guarded([] {
        ats::copy_module_directory(ats::instance_of_environment());
        ats::instance_of_vehicle();
    });
}

// Deletes the vehicle, then the environment. The cut-out mode and the track request survive it.
ATS_EXPORT void ATS_CALL Dispose() noexcept {
    ats::dispose_vehicle();
    ats::dispose_environment();
}

// Creates nothing.
ATS_EXPORT int32_t ATS_CALL GetPluginVersion() noexcept {
    return ATS_INTERFACE_VERSION;
}

// Stores the spec and the notches derived from it; the fail-safe brake follows it.
ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec spec) noexcept {
    // The emergency notch wraps to the most negative notch at the limit, where brake_notches itself
    // is the most brake there is; a spec of no notches or fewer still gets notch 1.
    fail_safe_brake =
        std::max({int32_t{1}, spec.brake_notches, ats::emergency_notch_of(spec.brake_notches)});
    guarded([&] { ats::instance_of_environment().set_spec(spec); });
}

// The brake mode is ignored. Clears the state, doors and speed of both snapshots and resets the
// vehicle's handle buses; the mode survives.
ATS_EXPORT void ATS_CALL Initialize(int32_t) noexcept {
    guarded([] {
        ats::instance_of_environment().clear_run();
        ats::instance_of_vehicle().wiring().reset();
    });
}

namespace {

// One frame: intake, the vehicle's step, roll-over.
Handles run_frame(ats::environment& env, ats::vehicle& v, const VehicleState& state,
                  int32_t* panel) noexcept {
    env.intake(state);
    Handles out{};
    v.elapse(env, out, panel);
    env.roll_over();
    return out;
}

// The first frame, or the first after Dispose: creates what is missing, in order, then runs it.
[[gnu::noinline, gnu::cold]] Handles first_frame(const VehicleState& state,
                                                 int32_t* panel) noexcept {
    try {
        ats::environment& env = ats::instance_of_environment();
        ats::vehicle& v = ats::instance_of_vehicle();
        return run_frame(env, v, state, panel);
    } catch (...) {
        return fail_safe_handles();
    }
}

} // namespace

// Runs the cut-out rule and returns the handles to apply. Writes panel element 22 (a null panel is
// left alone); never touches the sound array.
ATS_EXPORT Handles ATS_CALL Elapse(VehicleState state, int32_t* panel, int32_t*) noexcept {
    // Every frame but the first finds both objects; that path calls nothing and cannot fail.
    ats::environment* env = ats::environment_instance;
    ats::vehicle* v = ats::vehicle_instance;
    if (env == nullptr || v == nullptr) [[unlikely]]
        return first_frame(state, panel);
    return run_frame(*env, *v, state, panel);
}

ATS_EXPORT void ATS_CALL SetPower(int32_t notch) noexcept {
    guarded([=] { current().power = notch; });
}

ATS_EXPORT void ATS_CALL SetBrake(int32_t notch) noexcept {
    guarded([=] { current().brake = notch; });
}

ATS_EXPORT void ATS_CALL SetReverser(int32_t position) noexcept {
    guarded([=] { current().reverser = position; });
}

// Key codes alias their low five bits: key (code AND 31) is marked as held, or released below.
ATS_EXPORT void ATS_CALL KeyDown(int32_t key_code) noexcept {
    guarded([=] { ats::instance_of_environment().key_down(key_code); });
}

ATS_EXPORT void ATS_CALL KeyUp(int32_t key_code) noexcept {
    guarded([=] { ats::instance_of_environment().key_up(key_code); });
}

// The horn is ignored; creates the vehicle.
ATS_EXPORT void ATS_CALL HornBlow(int32_t) noexcept {
    guarded([] { ats::instance_of_vehicle(); });
}

ATS_EXPORT void ATS_CALL DoorOpen() noexcept {
    guarded([] { current().doors_closed = false; });
}

ATS_EXPORT void ATS_CALL DoorClose() noexcept {
    guarded([] { current().doors_closed = true; });
}

// Stores the aspect; creates the vehicle.
ATS_EXPORT void ATS_CALL SetSignal(int32_t aspect) noexcept {
    guarded([=] {
        current().signal = aspect;
        ats::instance_of_vehicle();
    });
}

// A type-99 beacon sets or clears the cut-out mode and the track request; other beacons are
// ignored. Creates the vehicle only.
ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData beacon) noexcept {
    guarded([] { ats::instance_of_vehicle(); });
    // The mode and the request live outside the vehicle: the beacon acts on them even when the
    // vehicle could not be created.
    ats::apply_beacon(beacon);
}
