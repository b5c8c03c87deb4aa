#include "tools/simhost/module/call.hpp"

#include <type_traits>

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
        return call::with(e, BeaconData{99, 1, 100.0f, 1});
    }
    return call::of(e);
}

namespace {

// Calls one slot with what the call holds, as its type asks: nothing, an integer, a record, or
// Elapse's state and arrays. The slot's own type carries its calling convention.
template <class Slot>
call_return call_slot(Slot slot, const call& c, int32_t* panel, int32_t* sound) {
    call_return out;
    if constexpr (std::is_invocable_v<Slot>) {
        if constexpr (std::is_void_v<std::invoke_result_t<Slot>>) {
            slot();
        } else {
            out = {true, Handles{slot(), 0, 0, 0}};
        }
    } else if constexpr (std::is_invocable_v<Slot, VehicleState, int32_t*, int32_t*>) {
        out = {true,
               slot(c.get<VehicleState>(), (c.flags & call::null_panel) != 0 ? nullptr : panel,
                    (c.flags & call::null_sound) != 0 ? nullptr : sound)};
    } else if constexpr (std::is_invocable_v<Slot, VehicleSpec>) {
        slot(c.get<VehicleSpec>());
    } else if constexpr (std::is_invocable_v<Slot, BeaconData>) {
        slot(c.get<BeaconData>());
    } else {
        static_assert(std::is_invocable_v<Slot, int32_t>, "an entry point of a new kind");
        slot(c.get<int32_t>());
    }
    return out;
}

} // namespace

call_return invoke(const entry_points& api, const call& c, int32_t* panel, int32_t* sound) {
    switch (c.what) {
#define SIMHOST_INVOKE(result, name, parameters)                                                   \
    case entry::name:                                                                              \
        return call_slot(api.name, c, panel, sound);
        ATS_ENTRY_POINTS(SIMHOST_INVOKE)
#undef SIMHOST_INVOKE
    }
    return {};
}

} // namespace simhost
