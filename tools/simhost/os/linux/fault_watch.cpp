#include "tools/simhost/os/fault_watch.hpp"

#include "tools/simhost/text/fixed_text.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>

namespace simhost::os {

namespace {

constexpr std::array<int, 5> watched = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::array<struct sigaction, watched.size()> previous{};
std::atomic<bool> installed{false};

void on_signal(int signal, siginfo_t* info, void* context);

std::size_t slot_of(int signal) noexcept {
    for (std::size_t i = 0; i < watched.size(); ++i) {
        if (watched[i] == signal) return i;
    }
    return 0;
}

// A fault the processor raised repeats when the handler returns; a signal that was sent does not.
bool from_hardware(int signal, const siginfo_t* info) noexcept {
    return info != nullptr && info->si_code > 0 && signal != SIGABRT;
}

// Hands the signal on as if this handler had never been installed.
void pass_on(int signal, siginfo_t* info, void* context) noexcept {
    const struct sigaction& before = previous[slot_of(signal)];
    const bool function = (before.sa_flags & SA_SIGINFO) != 0
                              ? before.sa_sigaction != nullptr
                              : before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN;
    if (!function || (static_cast<unsigned>(before.sa_flags) & SA_RESETHAND) != 0) {
        // The system's own action, or a handler that asked to be used once: what the system does
        // when it runs the handler, and after.
        struct sigaction reset {};
        reset.sa_handler = SIG_DFL;
        sigemptyset(&reset.sa_mask);
        sigaction(signal, function ? &reset : &before, nullptr);
    }
    if (function) {
        if ((before.sa_flags & SA_SIGINFO) != 0) {
            before.sa_sigaction(signal, info, context);
        } else {
            before.sa_handler(signal);
        }
        return;
    }
    // Blocked until this handler returns, and then acted on as before.
    if (!from_hardware(signal, info)) raise(signal);
}

void on_signal(int signal, siginfo_t* info, void* context) {
    if (const fault_report report = report_to_make()) {
        fixed_text<96> what;
        const char* abbreviation = sigabbrev_np(signal);
        what.add("SIG").add(abbreviation != nullptr ? abbreviation : "?");
        if (from_hardware(signal, info) && (signal == SIGSEGV || signal == SIGBUS)) {
            what.add(" at ").add("0x");
            auto address = reinterpret_cast<uintptr_t>(info->si_addr);
            fixed_text<20> digits;
            do {
                digits.add("0123456789abcdef"[address & 15u]);
                address >>= 4;
            } while (address != 0);
            for (std::size_t i = digits.size(); i > 0; --i)
                what.add(digits.view()[i - 1]);
        }
        report(what.view());
    }
    pass_on(signal, info, context);
}

// A stack for the handler, so that a plug-in that overflows its own still gets its line. It is
// never given back: the thread may keep it after the recorder is unloaded.
void give_alternate_stack() noexcept {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    constexpr std::size_t size = 1 << 16;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    sigaltstack(&stack, nullptr);
}

} // namespace

void install_fault_handlers() noexcept {
    if (installed.exchange(true)) return;
    give_alternate_stack();
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < watched.size(); ++i)
        sigaction(watched[i], &action, &previous[i]);
}

void remove_fault_handlers() noexcept {
    if (!installed.exchange(false)) return;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        struct sigaction current {};
        if (sigaction(watched[i], nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_signal)
            sigaction(watched[i], &previous[i], nullptr);
    }
}

// glibc's pthread_t is the thread's number.
uintptr_t thread_number() noexcept {
    return static_cast<uintptr_t>(pthread_self());
}

} // namespace simhost::os
