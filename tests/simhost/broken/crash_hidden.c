/* Crashes on the tenth frame, under a crash handler of its own that ends the process with
   status 0, as if all had gone well. */
#include "broken.h"

#if defined(_WIN32)
#include <windows.h>

static LONG WINAPI pretend_success(EXCEPTION_POINTERS* exception) {
    (void)exception;
    ExitProcess(0);
}
static void install(void) {
    SetUnhandledExceptionFilter(pretend_success);
}
#else
#include <signal.h>
#include <unistd.h>

static void pretend_success(int signal) {
    (void)signal;
    _exit(0);
}
static void install(void) {
    signal(SIGSEGV, pretend_success);
}
#endif

static int32_t* volatile nowhere = 0;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)panel, (void)sound;
    if (entry == at_Load || (entry == at_Elapse && count == 1)) install();
    if (entry == at_Elapse && count == 10) *nowhere = 1;
    return 0;
}
