#include "tools/simhost/os/faults.hpp"

#include "tools/simhost/os/child_world.hpp"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace simhost::os {

namespace {

fault_record* fault_slot = nullptr;
address_namer recorded_namer = nullptr;
DWORD host_thread = 0; // the thread that makes the host's calls

LONG WINAPI record_exception(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& r = *exception->ExceptionRecord;
    fault_record& f = *fault_slot;
    f.code = static_cast<int32_t>(r.ExceptionCode);
    f.access = -1;
    f.other_thread = GetCurrentThreadId() != host_thread ? 1 : 0;
    f.address = reinterpret_cast<uintptr_t>(r.ExceptionAddress);
    f.pc = reinterpret_cast<uintptr_t>(r.ExceptionAddress);
    f.array = 0;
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
    // A stack overflow leaves the handler a page of stack: no more than a store.
    f.memory_full =
        r.ExceptionCode != EXCEPTION_STACK_OVERFLOW && memory_nearly_exhausted() ? 1 : 0;
    f.kind.store(static_cast<uint32_t>(recorded_fault::signal), std::memory_order_release);
    if (r.ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
        // Ended here, with the code, as the filter would: unwinding to it needs more stack.
        f.unhandled = 1;
        TerminateProcess(GetCurrentProcess(), r.ExceptionCode);
    }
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
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (fault_slot != nullptr) {
        fault_slot->code = static_cast<int32_t>(code);
        fault_slot->unhandled = 1;
    }
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The exception codes a process may end with, and their names: the one table both the finding
// and the telling of an exception from an exit status read.
struct named_exception {
    uint32_t code;
    const char* name;
};
constexpr named_exception exception_names[] = {
    {0x80000001u, "guard page violation"},
    {0x80000002u, "misaligned data"},
    {0x80000003u, "breakpoint"},
    {0x80000004u, "single step"},
    {0xC0000005u, "access violation"},
    {0xC0000006u, "in-page error"},
    {0xC0000008u, "invalid handle"},
    {0xC000001Du, "illegal instruction"},
    {0xC0000025u, "noncontinuable exception"},
    {0xC0000026u, "invalid disposition"},
    {0xC000008Cu, "array bounds exceeded"},
    {0xC000008Du, "floating-point denormal operand"},
    {0xC000008Eu, "floating-point division by zero"},
    {0xC000008Fu, "floating-point inexact result"},
    {0xC0000090u, "floating-point invalid operation"},
    {0xC0000091u, "floating-point overflow"},
    {0xC0000092u, "floating-point stack check"},
    {0xC0000093u, "floating-point underflow"},
    {0xC0000094u, "integer division by zero"},
    {0xC0000095u, "integer overflow"},
    {0xC0000096u, "privileged instruction"},
    {0xC00000FDu, "stack overflow"},
    {0xC0000135u, "a DLL it needs was not found"},
    {0xC0000139u, "an entry point it needs was not found"},
    {0xC000013Au, "ended by Ctrl-C"},
    {0xC0000142u, "a DLL failed to initialise"},
    {0xC0000374u, "heap corruption"},
    {0xC0000409u, "stack buffer overrun or fast fail"},
    {0xC0000417u, "invalid parameter passed to the C runtime"},
    {0xE06D7363u, "C++ exception"},
    {0x20474343u, "C++ exception"},
};

} // namespace

const char* exception_name(uint32_t code) noexcept {
    for (const auto& e : exception_names) {
        if (e.code == code) return e.name;
    }
    return nullptr;
}

bool is_exception_status(uint32_t status, uint32_t recorded) {
    // Statuses of error severity are exceptions' (no program gives itself one); so is a code the
    // recorder saw go unhandled, of any value, as a module's own codes may be.
    return exception_name(status) != nullptr || status >= 0xC0000000u ||
           (recorded != 0 && status == recorded);
}

bool is_fault_signal(int /*code*/) {
    return true;
}

std::string describe_crash(int code) {
    const auto value = static_cast<uint32_t>(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
    std::string text = std::string("exception ") + hex;
    if (const char* name = exception_name(value)) return text + ", " + name;
    // The customer bit: a code a program made up for itself.
    if ((value & 0x20000000u) != 0) return text + ", a code of the module's own";
    return text;
}

// An exception of error severity, which the loader's handlers swallow: not the loader's own
// notices, nor a C++ exception that the module threw and caught.
namespace {
bool of_error_severity(uint32_t code) noexcept {
    return code >= 0xC0000000u && code != 0xE06D7363u;
}
} // namespace

std::string fault_the_loader_caught(const fault_record& fault) {
    if (fault.kind.load(std::memory_order_acquire) != static_cast<uint32_t>(recorded_fault::signal))
        return {};
    if (!of_error_severity(static_cast<uint32_t>(fault.code))) return {};
    return describe_crash(fault.code);
}

void watch_unload_faults() noexcept {
    if (fault_slot != nullptr) fault_slot->kind.store(static_cast<uint32_t>(recorded_fault::none));
}

void end_on_unload_fault() noexcept {
    if (fault_slot == nullptr ||
        fault_slot->kind.load() != static_cast<uint32_t>(recorded_fault::signal)) {
        return;
    }
    const auto code = static_cast<uint32_t>(fault_slot->code);
    if (!of_error_severity(code)) return;
    fault_slot->unhandled = 1;
    TerminateProcess(GetCurrentProcess(), code);
}

void install_fault_recorder(fault_record& fault, address_namer namer) {
    fault_slot = &fault;
    recorded_namer = namer;
    host_thread = GetCurrentThreadId();
    AddVectoredExceptionHandler(1, record_exception);
    SetUnhandledExceptionFilter(end_with_exception);
    std::signal(SIGABRT, record_abort);
}

} // namespace simhost::os
