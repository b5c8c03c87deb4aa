#include "tools/simhost/checks/random_calls.hpp"

namespace simhost {

call random_call(value_source& v, int32_t& clock) {
    const std::size_t index = v.pick(entry_count + 4);
    if (index >= entry_count) {
        VehicleState state{};
        state.location = static_cast<double>(v.real());
        state.speed = v.real();
        state.time = v.pick(16) == 0 ? v.integer() : clock += 20;
        state.bc_pressure = v.real();
        return call::with(entry::Elapse, state);
    }
    const auto e = static_cast<entry>(index);
    switch (e) {
    case entry::SetVehicleSpec:
        return call::with(
            e, VehicleSpec{v.integer(), v.integer(), v.integer(), v.integer(), v.integer()});
    case entry::SetBeaconData:
        return call::with(e, BeaconData{v.integer(), v.integer(), v.real(), v.integer()});
    case entry::Initialize:
    case entry::SetPower:
    case entry::SetBrake:
    case entry::SetReverser:
    case entry::KeyDown:
    case entry::KeyUp:
    case entry::HornBlow:
    case entry::SetSignal:
        return call::with(e, v.integer());
    case entry::Dispose:
        // Often enough to matter, not so often that nothing lives long.
        return v.pick(8) == 0 ? call::of(e) : call::of(entry::GetPluginVersion);
    case entry::Elapse:
    case entry::Load:
    case entry::GetPluginVersion:
    case entry::DoorOpen:
    case entry::DoorClose:
        break;
    }
    return ordinary_call(e);
}

// The seeded random sequence of this many calls, then Dispose.
void make_random_calls(session& s, uint64_t calls) {
    value_source v(s.job().seed);
    int32_t clock = 0;
    s.expect_calls(calls);
    for (uint64_t i = 0; i < calls; ++i)
        s.perform(random_call(v, clock));
    s.Dispose();
}

} // namespace simhost
