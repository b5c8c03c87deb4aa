/* Takes 50 ms over every frame; BROKEN_MILLISECONDS sets another time, BROKEN_ONLY_FRAME makes it
   slow on that frame alone, and BROKEN_EVERY on every frame whose number is a multiple of it. */
#include "broken.h"

#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
static void pause_for(long ms) {
    Sleep((DWORD)ms);
}
#else
#include <time.h>
static void pause_for(long ms) {
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, 0);
}
#endif

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    const char* milliseconds = getenv("BROKEN_MILLISECONDS");
    const char* only_frame = getenv("BROKEN_ONLY_FRAME");
    const char* every = getenv("BROKEN_EVERY");
    (void)value, (void)panel, (void)sound;
    if (entry != at_Elapse) return 0;
    if (only_frame != 0 && count != atol(only_frame)) return 0;
    if (every != 0 && atol(every) > 0 && count % atol(every) != 0) return 0;
    pause_for(milliseconds != 0 ? atol(milliseconds) : 50);
    return 0;
}
