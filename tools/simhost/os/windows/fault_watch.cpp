#include "tools/simhost/os/fault_watch.hpp"

#include "tools/simhost/os/faults.hpp"
#include "tools/simhost/text/fixed_text.hpp"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace simhost::os {

namespace {

std::atomic<fault_report> reporter{nullptr};
void* vectored = nullptr;
void (*previous_abort)(int) = SIG_DFL;
std::atomic<bool> calling{false};
std::atomic<bool> reported{false};
std::atomic<DWORD> caller{0};

bool on_calling_thread() noexcept {
    return calling.load(std::memory_order_acquire) &&
           caller.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

void report_once(std::string_view what) noexcept {
    const fault_report report = reporter.load(std::memory_order_acquire);
    if (report != nullptr && on_calling_thread() && !reported.exchange(true)) report(what);
}

// Every exception passes through here first, also those a module raises and handles itself (a C++
// exception is one): only the system's own error codes are faults, and each still goes on to the
// handlers that were there before.
LONG WINAPI on_exception(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if ((code & 0xF0000000u) == 0xC0000000u) {
        fixed_text<96> what;
        what.add("exception ").add_hex32(code);
        if (const char* name = os::exception_name(code)) what.add(" (").add(name).add(")");
        report_once(what.view());
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort(), as a C++ runtime calls it when an exception finds no handler. The runtime has put the
// default action back before calling this.
void on_abort(int signal) {
    report_once("abort()");
    if (previous_abort != SIG_DFL && previous_abort != SIG_IGN && previous_abort != SIG_ERR)
        previous_abort(signal);
}

} // namespace

void watch_faults(fault_report report) noexcept {
    reporter.store(report, std::memory_order_release);
    if (vectored != nullptr) return;
    vectored = AddVectoredExceptionHandler(1, on_exception);
    previous_abort = std::signal(SIGABRT, on_abort);
}

void unwatch_faults() noexcept {
    reporter.store(nullptr, std::memory_order_release);
    if (vectored == nullptr) return;
    RemoveVectoredExceptionHandler(vectored);
    vectored = nullptr;
    // Put back what was there unless someone has replaced this handler since.
    void (*current)(int) = std::signal(SIGABRT, previous_abort);
    if (current != on_abort) std::signal(SIGABRT, current);
}

void entering_call() noexcept {
    caller.store(GetCurrentThreadId(), std::memory_order_relaxed);
    reported.store(false, std::memory_order_relaxed);
    calling.store(true, std::memory_order_release);
}

bool leaving_call() noexcept {
    calling.store(false, std::memory_order_release);
    return reported.load(std::memory_order_relaxed);
}

bool in_call() noexcept {
    return calling.load(std::memory_order_acquire);
}

} // namespace simhost::os
