// The check of every argument at its extremes: each count and notch of the spec, each integer
// argument, each field of a beacon and of a frame's state, one at a time with the others
// ordinary, and a short drive after each, so that what the module makes of the value (a table
// sized by a count, an index by a notch) is used at once. Every value is tried, whatever the
// seed: a random sequence meets a spec of 0 cars only now and then.
#include "tools/simhost/checks/runs.hpp"

#include "tools/simhost/checks/driving.hpp"

#include <array>
#include <limits>

namespace simhost::check_runs {

namespace {

constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
constexpr int32_t highest = std::numeric_limits<int32_t>::max();

// 0 and the negatives first: the values a count or a notch of a real host never has.
constexpr std::array<int32_t, 8> integer_extremes = {0,          -1, -2,          lowest,
                                                     lowest + 1, 1,  highest - 1, highest};

constexpr std::array<float, 8> real_extremes = {std::numeric_limits<float>::quiet_NaN(),
                                                std::numeric_limits<float>::infinity(),
                                                -std::numeric_limits<float>::infinity(),
                                                std::numeric_limits<float>::max(),
                                                -std::numeric_limits<float>::max(),
                                                std::numeric_limits<float>::denorm_min(),
                                                -1.0f,
                                                -0.0f};

int32_t wrapped_add(int32_t value, int32_t step) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(step));
}

// After the spec: the handles moved to each end of the ranges it reported (the emergency notch
// one past the last brake notch), frames, keys 0 to 15 pressed and released, beacons.
void drive_spec(session& s, const VehicleSpec& spec) {
    s.Load();
    s.SetVehicleSpec(spec);
    s.Initialize(0);
    s.SetReverser(1);
    s.SetPower(spec.power_notches);
    s.frame(30.0f);
    s.SetPower(0);
    s.SetBrake(spec.brake_notches);
    s.frame(30.0f);
    s.SetBrake(wrapped_add(spec.brake_notches, 1));
    press_every_key(s, 20.0f);
    s.SetBrake(spec.ats_notch);
    s.frame(10.0f);
    s.SetBrake(spec.b67_notch);
    s.SetBeaconData(ordinary_call(entry::SetBeaconData).get<BeaconData>());
    s.frame(0.0f);
    s.Dispose();
}

// One call with its argument, between frames of an ordinary drive.
void drive_call(session& s, const call& c) {
    start_driving(s);
    s.frame(20.0f);
    s.perform(c);
    s.frame(20.0f);
    s.frame(20.0f);
    s.Dispose();
}

void spec_extremes(session& s) {
    constexpr std::array<int32_t VehicleSpec::*, 5> counts = {
        &VehicleSpec::brake_notches, &VehicleSpec::power_notches, &VehicleSpec::ats_notch,
        &VehicleSpec::b67_notch, &VehicleSpec::cars};
    for (const auto field : counts) {
        for (const int32_t value : integer_extremes) {
            VehicleSpec spec = ordinary_spec;
            spec.*field = value;
            drive_spec(s, spec);
        }
    }
}

void integer_argument_extremes(session& s) {
    for (const entry e : {entry::Initialize, entry::SetPower, entry::SetBrake, entry::SetReverser,
                          entry::KeyDown, entry::KeyUp, entry::HornBlow, entry::SetSignal}) {
        for (const int32_t value : integer_extremes)
            drive_call(s, call::with(e, value));
    }
}

void beacon_extremes(session& s) {
    const BeaconData ordinary = ordinary_call(entry::SetBeaconData).get<BeaconData>();
    for (const auto field : {&BeaconData::type, &BeaconData::signal, &BeaconData::optional}) {
        for (const int32_t value : integer_extremes) {
            BeaconData beacon = ordinary;
            beacon.*field = value;
            drive_call(s, call::with(entry::SetBeaconData, beacon));
        }
    }
    for (const float value : real_extremes) {
        BeaconData beacon = ordinary;
        beacon.distance = value;
        drive_call(s, call::with(entry::SetBeaconData, beacon));
    }
}

// Each field of a frame's state at its extremes, the others those of an ordinary frame.
void state_extremes(session& s) {
    VehicleState ordinary{};
    ordinary.speed = 20.0f;
    const auto frame_with = [&](const VehicleState& state) {
        start_driving(s);
        s.frame(20.0f);
        s.Elapse(state);
        s.frame(20.0f);
        s.Dispose();
    };
    constexpr std::array<float VehicleState::*, 7> reals = {
        &VehicleState::speed,       &VehicleState::bc_pressure, &VehicleState::mr_pressure,
        &VehicleState::er_pressure, &VehicleState::bp_pressure, &VehicleState::sap_pressure,
        &VehicleState::current};
    for (const float value : real_extremes) {
        for (const auto field : reals) {
            VehicleState state = ordinary;
            state.time = s.clock_ms + 20;
            state.*field = value;
            frame_with(state);
        }
        VehicleState state = ordinary;
        state.time = s.clock_ms + 20;
        state.location = static_cast<double>(value);
        frame_with(state);
    }
    for (const int32_t value : integer_extremes) {
        VehicleState state = ordinary;
        state.time = value;
        frame_with(state);
    }
}

} // namespace

verdict check_extremes(session& s) {
    s.expect_calls(2300); // about as many as the drives below make
    spec_extremes(s);
    integer_argument_extremes(s);
    beacon_extremes(s);
    state_extremes(s);
    return verdict::pass();
}

} // namespace simhost::check_runs
