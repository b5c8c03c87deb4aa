#include "tools/simhost/os/access_trace.hpp"

#include <csignal>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace simhost::os {

#if defined(__x86_64__) || defined(__i386__)

namespace {

constexpr int flags_register = REG_EFL;
constexpr greg_t trap_flag = 0x100;

traced_range traced[2];
std::size_t traced_count = 0;
access_note noted = nullptr;
std::size_t page = 0;
// The pages opened for the instruction being stepped: one access may reach two of them.
std::byte* opened[4];
std::size_t opened_count = 0;
struct sigaction before_segv {};
struct sigaction before_trap {};
bool installed = false;

void on_segv(int, siginfo_t* info, void* context);
void on_trap(int signal, siginfo_t*, void* context);

// The page of a traced range that holds the address, or null.
std::byte* traced_page(uintptr_t address) {
    for (std::size_t i = 0; i < traced_count; ++i) {
        const auto low = reinterpret_cast<uintptr_t>(traced[i].low);
        if (address >= low && address < low + traced[i].size) {
            return traced[i].low + (address - low) / page * page;
        }
    }
    return nullptr;
}

// The handlers there were before, where the trace's own are still there: a module may have put
// its own in their place.
void put_back() {
    if (!installed) return;
    struct sigaction now {};
    if (sigaction(SIGSEGV, nullptr, &now) == 0 && now.sa_sigaction == on_segv) {
        sigaction(SIGSEGV, &before_segv, nullptr);
    }
    if (sigaction(SIGTRAP, nullptr, &now) == 0 && now.sa_sigaction == on_trap) {
        sigaction(SIGTRAP, &before_trap, nullptr);
    }
    installed = false;
}

void on_segv(int, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    std::byte* first = info->si_code == SEGV_ACCERR ? traced_page(address) : nullptr;
    if (first == nullptr || opened_count == 4) {
        // Not an access the trace watches: the instruction faults again, for the handler there
        // was before.
        put_back();
        return;
    }
    noted(address, (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0);
    mprotect(first, page, PROT_READ | PROT_WRITE);
    opened[opened_count++] = first;
    uc->uc_mcontext.gregs[flags_register] |= trap_flag;
}

void on_trap(int signal, siginfo_t*, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    if (opened_count == 0) {
        put_back();
        raise(signal);
        return;
    }
    for (std::size_t i = 0; i < opened_count; ++i)
        mprotect(opened[i], page, PROT_NONE);
    opened_count = 0;
    uc->uc_mcontext.gregs[flags_register] &= ~trap_flag;
}

} // namespace

bool start_access_trace(std::span<const traced_range> ranges, access_note note) {
    if (ranges.size() > 2 || note == nullptr) return false;
    page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    traced_count = ranges.size();
    for (std::size_t i = 0; i < ranges.size(); ++i)
        traced[i] = ranges[i];
    noted = note;
    opened_count = 0;
    struct sigaction action {};
    action.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK);
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = on_segv;
    if (sigaction(SIGSEGV, &action, &before_segv) != 0) return false;
    action.sa_sigaction = on_trap;
    if (sigaction(SIGTRAP, &action, &before_trap) != 0) {
        sigaction(SIGSEGV, &before_segv, nullptr);
        return false;
    }
    installed = true;
    return true;
}

void stop_access_trace() {
    put_back();
    traced_count = 0;
}

#else

bool start_access_trace(std::span<const traced_range>, access_note) {
    return false;
}

void stop_access_trace() {}

#endif

} // namespace simhost::os
