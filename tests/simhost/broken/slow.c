/* Takes 50 ms over every frame. */
#include "broken.h"

#if defined(_WIN32)
#include <windows.h>
#define pause_50_ms() Sleep(50)
#else
#include <time.h>
static void pause_50_ms(void) {
    const struct timespec fifty_ms = {0, 50000000};
    nanosleep(&fifty_ms, 0);
}
#endif

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry == at_Elapse) pause_50_ms();
    return 0;
}
