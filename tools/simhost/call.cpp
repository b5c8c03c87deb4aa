/*
 * Gives one fixed call for each entry point, with a sample argument where the entry takes one.
 */
#include "tools/simhost/call.hpp"

namespace simhost {

call ordinary_call(entry e) noexcept {
    switch (e) {
    case entry::Load:
    case entry::Dispose:
    case entry::GetPluginVersion:
    case entry::DoorOpen:
    case entry::DoorClose:
        return call::of(e);
    case entry::SetVehicleSpec:
        return call::with(e, ordinary_spec);
    case entry::Initialize:
        return call::with(e, int32_t{0});
    case entry::Elapse: {
        // The braces zero the state, so only the time differs from 0.
        VehicleState state{};
        state.time = 20;
        return call::with(e, state);
    }
    case entry::SetPower:
        return call::with(e, int32_t{2});
    case entry::SetBrake:
        return call::with(e, int32_t{5});
    case entry::SetReverser:
        return call::with(e, int32_t{1});
    case entry::KeyDown:
    case entry::KeyUp:
        return call::with(e, int32_t{4});
    case entry::HornBlow:
        return call::with(e, int32_t{1});
    case entry::SetSignal:
        return call::with(e, int32_t{3});
    case entry::SetBeaconData:
        // Type 99 with 1 in the last field sets the cutout mode and leaves the track request
        // standing.
        return call::with(e, BeaconData{99, 1, 100.0f, 1});
    }
    // The switch has no default, so a compiler can warn of an enumerator without a case; a value
    // outside the enumeration ends up here.
    return call::of(e);
}

} // namespace simhost
