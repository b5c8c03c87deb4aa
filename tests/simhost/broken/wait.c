/* Waits in Load until the file named by BROKEN_WAIT_FOR exists, and aborts when it has not
   appeared within ten seconds: a test creates the file once it has read an earlier line of the
   report, so the check passes only when that line came out before this one ended. */
#include "broken.h"

#include <stdio.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#define pause_a_little() Sleep(10)
#else
#include <unistd.h>
#define pause_a_little() usleep(10000)
#endif

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    const char* path = getenv("BROKEN_WAIT_FOR");
    int waited = 0;
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry != at_Load || path == 0) return 0;
    for (waited = 0; waited < 1000; ++waited) {
        FILE* file = fopen(path, "r");
        if (file != 0) {
            fclose(file);
            return 0;
        }
        pause_a_little();
    }
    abort();
}
