/*
 * Records exceptions through a vectored handler and lets the search for a handler go on; one that
 * nothing takes ends the process with its own code. abort() is recorded through SIGABRT instead.
 * These handlers share the slot, namer and thread number that install_fault_recorder sets, so
 * nothing is recorded before it runs. describe_crash stands apart and turns a code into text.
 */
#include "tools/simhost/os/faults.hpp"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace simhost::os {

namespace {

fault_record* fault_slot = nullptr;
address_namer recorded_namer = nullptr;
DWORD host_thread = 0; // the thread that makes the host's calls

// A vectored handler runs before the frames' own handlers, so the record holds the latest
// exception raised, whether or not it is handled afterwards.
LONG WINAPI record_exception(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& r = *exception->ExceptionRecord;
    fault_record& f = *fault_slot;
    f.code = static_cast<int32_t>(r.ExceptionCode);
    f.access = -1;
    f.other_thread = GetCurrentThreadId() != host_thread ? 1 : 0;
    f.address = reinterpret_cast<uintptr_t>(r.ExceptionAddress);
    f.pc = reinterpret_cast<uintptr_t>(r.ExceptionAddress);
    f.array = 0;
    // An access violation carries the kind of access, then the address touched, which replaces the
    // instruction's address set above; pc keeps that one.
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r.NumberParameters >= 2) {
        f.access = static_cast<int32_t>(r.ExceptionInformation[0]);
        f.address = static_cast<uint64_t>(r.ExceptionInformation[1]);
        int32_t array = 0;
        int64_t index = 0;
        if (recorded_namer != nullptr &&
            recorded_namer(static_cast<uintptr_t>(f.address), array, index)) {
            f.array = array;
            f.index = index;
        }
    }
    // Stored last, with release order: a reader that acquires this kind also sees the fields
    // written before it.
    f.kind.store(static_cast<uint32_t>(recorded_fault::signal), std::memory_order_release);
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort(), as a C++ runtime calls it when an exception finds no handler, ends the process with
// status 3: the record says it was an abort.
void record_abort(int signal) {
    fault_record& f = *fault_slot;
    f.code = signal;
    f.access = -1;
    f.address = 0;
    f.pc = 0;
    f.array = 0;
    f.kind.store(static_cast<uint32_t>(recorded_fault::abort), std::memory_order_release);
}

// An exception nothing handled ends the process at once with its code: no dialog, no debugger.
LONG WINAPI end_with_exception(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

std::string describe_crash(int code) {
    // The code arrives signed: -1073741819 becomes 0xC0000005 and finds its case. An unlisted code
    // gives the hex number alone.
    const auto value = static_cast<uint32_t>(code);
    const char* name = nullptr;
    switch (value) {
    case 0xC0000005u:
        name = "access violation";
        break;
    case 0xC00000FDu:
        name = "stack overflow";
        break;
    case 0xC0000094u:
        name = "integer division by zero";
        break;
    case 0xC000001Du:
        name = "illegal instruction";
        break;
    case 0xC0000096u:
        name = "privileged instruction";
        break;
    case 0xC0000409u:
        name = "stack buffer overrun or fast fail";
        break;
    case 0xC0000374u:
        name = "heap corruption";
        break;
    case 0x80000003u:
        name = "breakpoint";
        break;
    case 0xE06D7363u:
    case 0x20474343u:
        name = "C++ exception";
        break;
    default:
        break;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
    return std::string("exception ") + hex + (name != nullptr ? std::string(", ") + name : "");
}

void install_fault_recorder(fault_record& fault, address_namer namer) {
    // Slot, namer and thread are set before the handlers go in, since an exception may reach those
    // at once. The calling thread counts as the host's.
    fault_slot = &fault;
    recorded_namer = namer;
    host_thread = GetCurrentThreadId();
    AddVectoredExceptionHandler(1, record_exception);
    SetUnhandledExceptionFilter(end_with_exception);
    std::signal(SIGABRT, record_abort);
}

} // namespace simhost::os
