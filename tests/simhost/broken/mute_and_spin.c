/* Closes its standard input, output and error in Load, then never returns from Dispose. */
#include "broken.h"

#if defined(_WIN32)
#include <windows.h>
/* Closes the process's own handles, so the host loses these streams as well as the module. */
static void close_standard_streams(void) {
    CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
}
#else
#include <unistd.h>
static void close_standard_streams(void) {
    close(0);
    close(1);
    close(2);
}
#endif

/* Volatile, so each pass of the loop must read it; otherwise the compiler could assume that the
   loop ends and drop it. */
static volatile int forever = 1;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)count, (void)panel, (void)sound;
    if (entry == at_Load) close_standard_streams();
    if (entry == at_Dispose) {
        while (forever) {}
    }
    return 0;
}
