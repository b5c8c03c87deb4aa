// The environment: everything the host has reported, as of now and as of the end of the last frame.
#pragma once

#include "interface/host_records.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

// Module-level state of our own. Hidden on ELF targets so that the frame path reaches it directly
// instead of through the global offset table; a DLL's data is never interposed anyway.
#if defined(__ELF__)
#define ATS_INTERNAL __attribute__((visibility("hidden")))
#else
#define ATS_INTERNAL
#endif

namespace ats {

inline constexpr std::size_t module_directory_size = 260;

// Field-by-field equality for the host's records, which have none of their own; the snapshot's
// comparison below is made of these. Comparing bytes instead would read the padding between the
// snapshot's members.
constexpr bool operator==(const VehicleSpec& a, const VehicleSpec& b) noexcept {
    return a.brake_notches == b.brake_notches && a.power_notches == b.power_notches &&
           a.ats_notch == b.ats_notch && a.b67_notch == b.b67_notch && a.cars == b.cars;
}

constexpr bool operator==(const VehicleState& a, const VehicleState& b) noexcept {
    return a.location == b.location && a.speed == b.speed && a.time == b.time &&
           a.bc_pressure == b.bc_pressure && a.mr_pressure == b.mr_pressure &&
           a.er_pressure == b.er_pressure && a.bp_pressure == b.bp_pressure &&
           a.sap_pressure == b.sap_pressure && a.current == b.current;
}

// One frame's worth of host inputs.
struct snapshot {
    VehicleSpec spec;
    int32_t emergency_notch;   // emergency_notch_of(spec.brake_notches)
    int32_t max_service_notch; // spec.brake_notches
    VehicleState state;
    int32_t brake;
    int32_t power;
    int32_t reverser;
    int32_t const_speed; // no entry point writes it: always 0
    bool doors_closed;
    float abs_speed;
    uint32_t keys; // bit k: key code k (AND 31) is held
    int32_t signal;

    bool operator==(const snapshot&) const = default;
};

// The emergency brake notch of a vehicle with this many service notches: one past the last. At
// the int32 limit it wraps to the most negative notch instead of overflowing.
constexpr int32_t emergency_notch_of(int32_t brake_notches) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(brake_notches) + 1u);
}

// The one bit a key code stands for; codes 32 and up alias 0 to 31, negative codes included.
constexpr uint32_t key_bit(int32_t key_code) noexcept {
    return uint32_t{1} << (static_cast<uint32_t>(key_code) & 31u);
}

class environment {
public:
    environment() = default;
    virtual ~environment() = default;

    // The spec and the notches derived from it.
    void set_spec(const VehicleSpec& spec) noexcept {
        current.spec = spec;
        current.max_service_notch = spec.brake_notches;
        current.emergency_notch = emergency_notch_of(spec.brake_notches);
    }

    void key_down(int32_t key_code) noexcept { current.keys |= key_bit(key_code); }
    void key_up(int32_t key_code) noexcept { current.keys &= ~key_bit(key_code); }

    // Frame intake, before the vehicle step. On the first frame after creation or Initialize both
    // snapshots show the same clock during the step.
    void intake(const VehicleState& state) noexcept {
        current.state = state;
        current.abs_speed = std::fabs(state.speed);
        if (previous.state.time == 0) previous.state.time = state.time;
    }

    // Frame roll-over, after the vehicle step: previous becomes a whole copy of current.
    void roll_over() noexcept { previous = current; }

    // What Initialize clears: state, doors and speed in both snapshots. Spec, handles, keys and
    // signal survive, so a key held across Initialize makes no edge.
    void clear_run() noexcept;

    snapshot current{};
    snapshot previous{};
    char module_directory[module_directory_size]{};
};

// The module's single environment: null until first use and again after dispose_environment.
ATS_INTERNAL extern environment* environment_instance;

// Creates the zero-filled environment. Throws std::bad_alloc when it cannot; the pointer then stays
// null and the next call tries again.
void create_environment();

// Returns the environment, creating it first if there is none.
inline environment& instance_of_environment() {
    if (environment_instance == nullptr) create_environment();
    return *environment_instance;
}

void dispose_environment() noexcept;

} // namespace ats
