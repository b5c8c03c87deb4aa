/* The ways a Windows module ends or escapes its process, in Elapse, as HOSTILE_WIN says:
   "terminate" (TerminateProcess of its own process, status 0), "exit-thread" (ExitThread of
   the host's thread), "raise-custom" (RaiseException with a code of its own), "raise-low" (a code
   below 0xC0000000 without the customer bit), "filter-handled" (an unhandled-exception filter
   that says the exception was handled, then an access violation), "filter-continue" (a filter
   that resumes the faulting instruction, for ever), "stack-overflow" (recursion without end),
   "breakaway" (a process started to break away from the job; the job forbids it, and nothing
   else is started); or while it is loaded, "tls-fault" and "dllmain-fault" (an access violation
   in a TLS callback, in DllMain, as the process attaches: the loader catches both). */
#include "tests/simhost/broken/broken.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

static int32_t* volatile nowhere = 0;

static int mode(const char* name) {
    const char* m = getenv("HOSTILE_WIN");
    return m != 0 && strcmp(m, name) == 0;
}

static LONG WINAPI say_handled(EXCEPTION_POINTERS* exception) {
    (void)exception;
    return EXCEPTION_EXECUTE_HANDLER;
}

static LONG WINAPI resume(EXCEPTION_POINTERS* exception) {
    (void)exception;
    return EXCEPTION_CONTINUE_EXECUTION;
}

static volatile int depth_sink = 0;
static volatile int bottom = 0; /* never reached: the stack ends first */

static int deeper(int n) {
    volatile char frame[4096];
    frame[0] = (char)n;
    depth_sink += frame[0];
    if (n == bottom - 1) return 0;
    return deeper(n + 1) + frame[0];
}

static void break_away(void) {
    char command[] = "ping.exe -n 62 127.0.0.62";
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (CreateProcessA(0, command, 0, 0, FALSE, CREATE_BREAKAWAY_FROM_JOB, 0, 0, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

static void NTAPI fault_in_tls(PVOID module, DWORD reason, PVOID reserved) {
    (void)module, (void)reserved;
    if (reason == DLL_PROCESS_ATTACH && mode("tls-fault")) *nowhere = 1;
}

/* The C runtime's TLS directory lists the callbacks of the .CRT$XL? sections, in their order; the
   name is the runtime's. */
extern const IMAGE_TLS_DIRECTORY _tls_used; /* NOLINT(bugprone-reserved-identifier) */
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK tls_callback = fault_in_tls;
const void* volatile tls_directory = &_tls_used;

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module, (void)reserved;
    if (reason == DLL_PROCESS_ATTACH && mode("dllmain-fault")) *nowhere = 1;
    return TRUE;
}

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry != at_Elapse) return 0;
    if (mode("terminate")) TerminateProcess(GetCurrentProcess(), 0);
    if (mode("exit-thread")) ExitThread(0);
    if (mode("raise-custom")) RaiseException(0xE0001234u, 0, 0, 0);
    if (mode("raise-low")) RaiseException(0x00001234u, 0, 0, 0);
    if (mode("filter-handled")) {
        SetUnhandledExceptionFilter(say_handled);
        *nowhere = 1;
    }
    if (mode("filter-continue")) {
        SetUnhandledExceptionFilter(resume);
        *nowhere = 1;
    }
    if (mode("stack-overflow")) depth_sink += deeper(0);
    if (mode("breakaway")) break_away();
    return 0;
}
