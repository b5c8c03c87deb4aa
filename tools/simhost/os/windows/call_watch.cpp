#include "tools/simhost/os/call_watch.hpp"

namespace simhost::os {

#if defined(__i386__)

namespace {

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

} // namespace

void* watched_call(void* function, uint32_t argument_bytes, uint32_t& watched_bytes) noexcept {
    simhost_thunk.target = function;
    simhost_thunk.pops = argument_bytes;
    watched_bytes = argument_bytes;
    return reinterpret_cast<void*>(&simhost_checked_call);
}

void convention_kept(uint32_t& popped, uint8_t& changed_registers) noexcept {
    popped = simhost_thunk.sp_after - simhost_thunk.sp;
    for (unsigned i = 0; i < 4; ++i) {
        if (simhost_thunk.saved[i] != simhost_thunk.after[i]) changed_registers |= 1u << i;
    }
}

#else

// 64-bit Windows has one calling convention, which the caller cannot tell broken: nothing to
// watch.
void* watched_call(void* function, uint32_t /*argument_bytes*/,
                   uint32_t& /*watched_bytes*/) noexcept {
    return function;
}

void convention_kept(uint32_t& /*popped*/, uint8_t& /*changed_registers*/) noexcept {}

#endif

} // namespace simhost::os
