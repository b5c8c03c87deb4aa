// How a call kept the calling convention, as the 32-bit thunk measures it, said as a finding.
#include "tools/simhost/module/call.hpp"

#include <gtest/gtest.h>

namespace {

using simhost::call_return;
using simhost::entry;

call_return measured(uint32_t popped, uint32_t arguments, uint8_t registers = 0) {
    call_return r;
    r.popped = popped;
    r.argument_bytes = arguments;
    r.changed_registers = registers;
    return r;
}

TEST(ConventionFinding, SaysWhatIsWrongAndHowToMendIt) {
    struct Case {
        entry e;
        call_return r;
        const char* finding;
    };
    const Case cases[] = {
        {entry::SetPower, measured(4, 4), ""},
        {entry::DoorOpen, measured(0, 0), ""},
        {entry::SetPower, measured(0, 4),
         "SetPower left 4 bytes on the stack: the export is caller-pops (cdecl); declare it "
         "__stdcall (ATS_CALL in the interface header)"},
        {entry::Elapse, measured(0, 52),
         "Elapse left 52 bytes on the stack: the export is "
         "caller-pops (cdecl); declare it __stdcall (ATS_CALL in "
         "the interface header)"},
        {entry::SetVehicleSpec, measured(4, 20),
         "SetVehicleSpec left 16 bytes of its 20 bytes of arguments on the stack: the export is "
         "declared with fewer or smaller parameters than the interface's"},
        {entry::SetSignal, measured(8, 4),
         "SetSignal popped 8 bytes from the stack, where its arguments take 4: the export is "
         "declared with more or larger parameters than the interface's"},
        {entry::KeyDown, measured(4, 4, 0b0101),
         "KeyDown did not give back ebx, edi as it found them, which the calling convention asks "
         "of every function: the export's own assembly, or options that change the convention, "
         "break it"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::convention_finding(c.e, c.r), c.finding);
}

#if defined(_WIN32) && defined(__i386__)

extern "C" void __stdcall pops_its_arguments(int32_t) {}
extern "C" void __cdecl leaves_its_arguments(int32_t) {}
// Pops its argument as it should, with ebx changed.
extern "C" __attribute__((naked, stdcall)) void changes_ebx(int32_t) {
    asm("movl $1, %ebx\n\tret $4");
}

// The thunk itself, around functions of each kind: the stack and the registers are as the
// caller left them afterwards, whatever the function did, and what it did is noted.
TEST(ConventionThunk, NotesWhatTheFunctionLeftAndPutsItRight) {
    simhost::entry_points api;
    using slot = decltype(api.SetPower);
    struct Case {
        slot function;
        uint32_t popped;
        uint8_t registers;
    };
    const Case cases[] = {
        {pops_its_arguments, 4, 0},
        {reinterpret_cast<slot>(&leaves_its_arguments), 0, 0},
        {changes_ebx, 4, 1},
    };
    for (const Case& c : cases) {
        api.SetPower = c.function;
        const call_return r = simhost::invoke(api, simhost::call::with(entry::SetPower, int32_t{3}),
                                              nullptr, nullptr);
        EXPECT_EQ(r.argument_bytes, 4u);
        EXPECT_EQ(r.popped, c.popped);
        EXPECT_EQ(r.changed_registers, c.registers);
    }
}

#endif

} // namespace
