// Recording how a process is about to die (a signal, a Windows exception) in memory that outlives
// it, and naming such an ending.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace simhost::os {

// What the recorder saw.
enum class recorded_fault : uint32_t {
    none,
    signal, // a POSIX signal, or a Windows exception that ended the process
    abort,  // abort() was called: the process ends with status 3 on Windows
};

struct fault_record {
    std::atomic<uint32_t> kind; // recorded_fault
    int32_t code;               // the signal or the exception code
    uint64_t address;           // the faulting address, 0 when none
    int32_t access;             // 0 read, 1 write, 8 execute, -1 not known
    int32_t array;              // which host array the address lies in, when the namer knows
    int64_t index;              // the element index it stands for
    int32_t other_thread;       // 1: on a thread other than the one making the host's calls
    int32_t memory_full;        // 1: the process had nearly used up its memory limit
    int32_t unhandled;          // Windows: 1 once no handler took the exception
    uint64_t pc;                // the instruction that faulted, 0 when not known
};

// What the recorder asks to name an address: the array and element index it stands for.
using address_namer = bool (*)(uintptr_t address, int32_t& array, int64_t& index);

// Records into `fault` how the process is about to die and lets it die as it would have: the exit
// status stays the crash's.
void install_fault_recorder(fault_record& fault, address_namer namer);

// Around the unloading of a module: a fault its static destructors made that the loader caught
// and went on from (Windows runs them inside a handler of its own) ends the process after all,
// with the fault's code, as a fault nothing handled does, so that the unload's fault is a
// finding. Where no loader catches faults, nothing to do.
void watch_unload_faults() noexcept;
void end_on_unload_fault() noexcept;

// A description of a signal or an exception code: "SIGSEGV", "exception 0xC0000005, access
// violation".
std::string describe_crash(int code);

// A fault the system's loader caught while it loaded a module (in its DllMain or a TLS callback),
// as the recorder saw it: "exception 0xC0000005, access violation"; empty when there was none.
// Windows only: elsewhere such a fault ends the process, as any other crash does.
std::string fault_the_loader_caught(const fault_record& fault);

// Whether the signal that ended a process is the process's own fault, as against one sent to end
// it (SIGKILL, SIGTERM, SIGHUP, SIGINT). On Windows every exception code that ended a process is a
// fault.
bool is_fault_signal(int code);

// Whether a process's exit status is the code of an exception that ended it (Windows, where a
// process an exception ended exits with the exception's code), as against a status it gave
// itself; `recorded`, the code the recorder saw go unhandled, if any (0). Every code of the table
// is one, and so is any status the recorder saw go unhandled. Elsewhere a fault ends a process
// by a signal, and no exit status is one.
bool is_exception_status(uint32_t status, uint32_t recorded);

#if defined(_WIN32)

// The name of an exception code in that table ("access violation"), or null; safe in a handler.
const char* exception_name(uint32_t code) noexcept;
#endif

} // namespace simhost::os
