#include "tools/simhost/os/fault_watch.hpp"

#include "tools/simhost/os/faults.hpp"
#include "tools/simhost/text/fixed_text.hpp"

#include <windows.h>

#include <csignal>

namespace simhost::os {

namespace {

void* vectored = nullptr;
void (*previous_abort)(int) = SIG_DFL;

void report_once(std::string_view what) noexcept {
    if (const fault_report report = report_to_make()) report(what);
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

void install_fault_handlers() noexcept {
    if (vectored != nullptr) return;
    vectored = AddVectoredExceptionHandler(1, on_exception);
    previous_abort = std::signal(SIGABRT, on_abort);
}

void remove_fault_handlers() noexcept {
    if (vectored == nullptr) return;
    RemoveVectoredExceptionHandler(vectored);
    vectored = nullptr;
    // Put back what was there unless someone has replaced this handler since.
    void (*current)(int) = std::signal(SIGABRT, previous_abort);
    if (current != on_abort) std::signal(SIGABRT, current);
}

uintptr_t thread_number() noexcept {
    return GetCurrentThreadId();
}

} // namespace simhost::os
