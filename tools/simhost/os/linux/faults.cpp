/*
 * Records a fatal signal into a fault_record that the caller supplies, then lets the signal end
 * the process as it would have. Installing stores the record, the namer and the calling thread's
 * number in globals, since a signal handler takes no argument of its own. The handler fills the
 * record from the signal's details and the processor's registers and publishes it last. The other
 * functions put signal numbers into words and sort them, or have nothing to do here.
 */
#include "tools/simhost/os/faults.hpp"

#include "tools/simhost/os/child_world.hpp"

#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace simhost::os {

namespace {

fault_record* fault_slot = nullptr;
address_namer recorded_namer = nullptr;
long host_thread = 0; // the thread that makes the host's calls

void record_fault(int signal, siginfo_t* info, void* context) {
    fault_record& f = *fault_slot;
    f.code = signal;
    // -1 stands for an access not known; only a memory fault on x86 settles it as 1 for a write or
    // 0 for a read.
    f.access = -1;
    f.other_thread = syscall(SYS_gettid) != host_thread ? 1 : 0;
    // The kernel gives a positive si_code to a fault it raised; a signal sent with kill() has 0,
    // and its si_addr would mean nothing.
    const bool from_hardware = info != nullptr && info->si_code > 0 &&
                               (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE ||
                                signal == SIGILL || signal == SIGTRAP);
    if (from_hardware) {
        f.address = reinterpret_cast<uintptr_t>(info->si_addr);
#if defined(__x86_64__) || defined(__i386__)
        const auto* uc = static_cast<const ucontext_t*>(context);
        if (uc != nullptr && (signal == SIGSEGV || signal == SIGBUS)) {
            // The page-fault error code: bit 1 set for a write.
            f.access = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? 1 : 0;
        }
#if defined(__x86_64__)
        if (uc != nullptr) f.pc = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#else
        if (uc != nullptr) f.pc = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EIP]);
#endif
#else
        (void)context;
#endif
        int32_t array = 0;
        int64_t index = 0;
        if (recorded_namer != nullptr && recorded_namer(f.address, array, index)) {
            f.array = array;
            f.index = index;
        }
    }
    f.memory_full = memory_nearly_exhausted() ? 1 : 0;
    // Stored last, with release order: a reader that loads `kind` with acquire and sees the signal
    // also sees the fields above.
    f.kind.store(static_cast<uint32_t>(recorded_fault::signal), std::memory_order_release);
    // SA_RESETHAND has restored the default action: a fault repeats when the handler returns and
    // ends the process with its signal; a signal that was sent is sent again.
    if (!from_hardware) raise(signal);
}

// The handler needs a stack of its own to run after an overflow. sigaltstack() holds for the
// calling thread alone, so this one serves the thread that installs the recorder.
std::byte alternate_stack[1 << 16];

} // namespace

std::string describe_crash(int code) {
    const char* abbreviation = sigabbrev_np(code);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(code);
}

std::string fault_the_loader_caught(const fault_record& /*fault*/) {
    return {};
}

bool is_fault_signal(int code) {
    return code != SIGKILL && code != SIGTERM && code != SIGHUP && code != SIGINT;
}

bool is_exception_status(uint32_t /*status*/, uint32_t /*recorded*/) {
    return false;
}

void watch_unload_faults() noexcept {}

void end_on_unload_fault() noexcept {}

// The globals are set before the first sigaction(), as the handler uses `fault_slot` unchecked.
// `fault` must outlive the handlers, and the thread that calls this counts as the host's.
void install_fault_recorder(fault_record& fault, address_namer namer) {
    fault_slot = &fault;
    recorded_namer = namer;
    host_thread = syscall(SYS_gettid);
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = record_fault;
    // With SA_NODEFER the signal is not blocked inside the handler, so its raise() takes effect at
    // once.
    action.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER);
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigaction(signal, &action, nullptr);
}

} // namespace simhost::os
