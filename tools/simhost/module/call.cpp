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

#if defined(_WIN32) && defined(__i386__)

// The thunk every call goes through on 32-bit Windows. It takes the place of the function: the
// compiled call pushes the arguments and calls it as it would call the function; the thunk keeps
// the return address, the stack pointer and the callee-saved registers, calls the function with
// the arguments where they are, notes what it left, then puts back the registers and the stack
// as a function that keeps the convention would have left them, and returns.
struct thunk_state {
    void* target;      // the function
    uint32_t pops;     // the bytes it should pop
    uint32_t ret;      // the caller's return address
    uint32_t sp;       // the stack pointer at the arguments, before the call
    uint32_t sp_after; // and after it
    uint32_t saved[4]; // ebx, esi, edi, ebp before the call
    uint32_t after[4]; // and after it
};
extern "C" thunk_state simhost_thunk asm("simhost_thunk");
extern "C" void simhost_checked_call() asm("simhost_checked_call");
static_assert(sizeof(thunk_state) == 52);

asm(R"(
    .data
    .balign 4
    .globl simhost_thunk
simhost_thunk:
    .space 52
    .text
    .globl simhost_checked_call
simhost_checked_call:
    popl simhost_thunk+8
    movl %esp, simhost_thunk+12
    movl %ebx, simhost_thunk+20
    movl %esi, simhost_thunk+24
    movl %edi, simhost_thunk+28
    movl %ebp, simhost_thunk+32
    call *simhost_thunk
    movl %esp, simhost_thunk+16
    movl %ebx, simhost_thunk+36
    movl %esi, simhost_thunk+40
    movl %edi, simhost_thunk+44
    movl %ebp, simhost_thunk+48
    movl simhost_thunk+20, %ebx
    movl simhost_thunk+24, %esi
    movl simhost_thunk+28, %edi
    movl simhost_thunk+32, %ebp
    movl simhost_thunk+12, %esp
    addl simhost_thunk+4, %esp
    jmp *simhost_thunk+8
)");

// The bytes of arguments a function of this type is given on the stack: each rounded up to four,
// and the hidden pointer a record returned in memory (larger than eight bytes) needs.
template <class R, class... A> constexpr uint32_t argument_bytes_of(R(ATS_CALL*)(A...)) {
    uint32_t bytes = ((static_cast<uint32_t>((sizeof(A) + 3) / 4 * 4)) + ... + 0u);
    if constexpr (std::is_class_v<R>) bytes += sizeof(R) > 8 ? 4 : 0;
    return bytes;
}

// The slot, or the thunk in its place, with what the thunk is to call.
template <class Slot> Slot checked(Slot slot, call_return& out) {
    simhost_thunk.target = reinterpret_cast<void*>(slot);
    simhost_thunk.pops = argument_bytes_of(slot);
    out.argument_bytes = simhost_thunk.pops;
    return reinterpret_cast<Slot>(&simhost_checked_call);
}

void note_convention(call_return& out) {
    out.popped = simhost_thunk.sp_after - simhost_thunk.sp;
    for (unsigned i = 0; i < 4; ++i) {
        if (simhost_thunk.saved[i] != simhost_thunk.after[i]) out.changed_registers |= 1u << i;
    }
}

#else

template <class Slot> Slot checked(Slot slot, call_return&) {
    return slot;
}

void note_convention(call_return&) {}

#endif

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
