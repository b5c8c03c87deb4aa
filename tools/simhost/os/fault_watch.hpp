// Faults of the plug-in inside a forwarded call, seen before the process goes down: a signal
// handler natively, a vectored exception handler on Windows. Each is reported to the recorder and
// then goes on exactly as it would have without the watch: to the handler that was there before,
// or to the system.
#pragma once

#include <cstdint>
#include <string_view>

namespace simhost::os {

// Called inside the handler, on the thread that made the call, with the fault's name
// ("SIGSEGV at 0x0", "exception 0xC0000005"). It may only do what a signal handler may.
using fault_report = void (*)(std::string_view what) noexcept;

// Installs the watch; `report` hears each fault inside a forwarded call.
void watch_faults(fault_report report) noexcept;

// Takes the watch out where it is still the handler in place.
void unwatch_faults() noexcept;

// Around each forwarded call, on the thread making it. leaving_call says whether a fault was
// reported during the call, which then went on: the plug-in handled it itself.
void entering_call() noexcept;
bool leaving_call() noexcept;

// Whether a forwarded call is in progress.
bool in_call() noexcept;

// For the platform's handler (linux/fault_watch.cpp, windows/fault_watch.cpp): the report to
// make of a fault, on the thread making a forwarded call and only for the first fault of that
// call; null otherwise.
fault_report report_to_make() noexcept;

// Each platform's own: puts its handlers in (once, however often it is called) and takes them
// out where they are still the ones in place; and the calling thread, as a number that
// report_to_make can compare inside a handler.
void install_fault_handlers() noexcept;
void remove_fault_handlers() noexcept;
uintptr_t thread_number() noexcept;

} // namespace simhost::os
