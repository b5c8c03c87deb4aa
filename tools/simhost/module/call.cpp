#include "tools/simhost/module/call.hpp"

#include "tools/simhost/os/call_watch.hpp"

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

// The bytes of arguments a function of this type is given on the stack: each rounded up to four,
// and the hidden pointer a record returned in memory (larger than eight bytes) needs.
template <class R, class... A> constexpr uint32_t argument_bytes_of(R(ATS_CALL*)(A...)) {
    uint32_t bytes = ((static_cast<uint32_t>((sizeof(A) + 3) / 4 * 4)) + ... + 0u);
    if constexpr (std::is_class_v<R>) bytes += sizeof(R) > 8 ? 4 : 0;
    return bytes;
}

// Whether the interface's calling convention is one of its own, which a function may break (32-bit
// Windows, where the function pops its own arguments); elsewhere there is one convention, and
// nothing to watch.
inline constexpr bool convention_of_its_own = !std::is_same_v<void(ATS_CALL*)(), void (*)()>;

// The slot, or the platform's thunk in its place, which sees how the slot keeps the convention.
template <class Slot> Slot checked(Slot slot, call_return& out) {
    if constexpr (convention_of_its_own) {
        return reinterpret_cast<Slot>(os::watched_call(
            reinterpret_cast<void*>(slot), argument_bytes_of(slot), out.argument_bytes));
    } else {
        return slot;
    }
}

void note_convention(call_return& out) {
    if constexpr (convention_of_its_own) os::convention_kept(out.popped, out.changed_registers);
}

// Calls one slot with what the call holds, as its type asks: nothing, an integer, a record, or
// Elapse's state and arrays. The slot's own type carries its calling convention.
template <class Slot>
call_return call_slot(Slot function, const call& c, int32_t* panel, int32_t* sound) {
    call_return out;
    const Slot slot = checked(function, out);
    if constexpr (std::is_invocable_v<Slot>) {
        if constexpr (std::is_void_v<std::invoke_result_t<Slot>>) {
            slot();
        } else {
            out.has_value = true;
            out.handles = Handles{slot(), 0, 0, 0};
        }
    } else if constexpr (std::is_invocable_v<Slot, VehicleState, int32_t*, int32_t*>) {
        out.has_value = true;
        out.handles =
            slot(c.get<VehicleState>(), (c.flags & call::null_panel) != 0 ? nullptr : panel,
                 (c.flags & call::null_sound) != 0 ? nullptr : sound);
    } else if constexpr (std::is_invocable_v<Slot, VehicleSpec>) {
        slot(c.get<VehicleSpec>());
    } else if constexpr (std::is_invocable_v<Slot, BeaconData>) {
        slot(c.get<BeaconData>());
    } else {
        static_assert(std::is_invocable_v<Slot, int32_t>, "an entry point of a new kind");
        slot(c.get<int32_t>());
    }
    note_convention(out);
    return out;
}

} // namespace

std::string convention_finding(entry e, const call_return& r) {
    const std::string name(name_of(e));
    const std::string mend = "; declare it __stdcall (ATS_CALL in the interface header)";
    if (r.popped < r.argument_bytes) {
        const std::string left = std::to_string(r.argument_bytes - r.popped) + " bytes";
        if (r.popped == 0) {
            return name + " left " + left + " on the stack: the export is caller-pops (cdecl)" +
                   mend;
        }
        return name + " left " + left + " of its " + std::to_string(r.argument_bytes) +
               " bytes of arguments on the stack: the export is declared with fewer or smaller "
               "parameters than the interface's";
    }
    if (r.popped > r.argument_bytes) {
        return name + " popped " + std::to_string(r.popped) +
               " bytes from the stack, where its "
               "arguments take " +
               std::to_string(r.argument_bytes) +
               ": the export is declared with more or larger parameters than the interface's";
    }
    if (r.changed_registers != 0) {
        static constexpr const char* registers[] = {"ebx", "esi", "edi", "ebp"};
        std::string changed;
        for (unsigned i = 0; i < 4; ++i) {
            if ((r.changed_registers & (1u << i)) == 0) continue;
            if (!changed.empty()) changed += ", ";
            changed += registers[i];
        }
        return name + " did not give back " + changed +
               " as it found them, which the calling convention asks of every function: the "
               "export's own assembly, or options that change the convention, break it";
    }
    return {};
}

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
