/* Slow on its first frame only (a second and a half), then crashes on its 3,000th. */
#include "tests/simhost/broken/broken.h"

#if defined(_WIN32)
#include <windows.h>
static void pause_a_while(void) {
    Sleep(1500);
}
#else
#include <time.h>
static void pause_a_while(void) {
    const struct timespec pause = {1, 500000000L};
    nanosleep(&pause, 0);
}
#endif

static int32_t* volatile nowhere = 0;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value, (void)panel, (void)sound;
    if (entry != at_Elapse) return 0;
    if (count == 1) pause_a_while();
    if (count == 3000) *nowhere = 1;
    return 0;
}
