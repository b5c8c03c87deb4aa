/* Takes 50 ms over every frame; BROKEN_MILLISECONDS sets another time, BROKEN_ONLY_FRAME makes it
   slow on that frame alone, and BROKEN_EVERY on every frame whose number is a multiple of it.
   BROKEN_AT_RANDOM=N makes it slow on one other frame in N as well, frames that differ from one
   process to the next, as a busy machine's delays do. */
#include "broken.h"

#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
static void pause_for(long ms) {
    Sleep((DWORD)ms);
}
static unsigned long process_number(void) {
    return (unsigned long)GetCurrentProcessId() ^ (unsigned long)GetTickCount();
}
#else
#include <time.h>
#include <unistd.h>
static void pause_for(long ms) {
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, 0);
}
static unsigned long process_number(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned long)getpid() ^ (unsigned long)now.tv_nsec;
}
#endif

/* One chance in `n`, from a generator seeded by the process. */
static int at_random(long n) {
    static unsigned long long state = 0;
    if (state == 0) state = 0x9e3779b97f4a7c15ull ^ process_number();
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return n > 0 && state % (unsigned long long)n == 0;
}

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    const char* milliseconds = getenv("BROKEN_MILLISECONDS");
    const char* only_frame = getenv("BROKEN_ONLY_FRAME");
    const char* every = getenv("BROKEN_EVERY");
    const char* random = getenv("BROKEN_AT_RANDOM");
    (void)value, (void)panel, (void)sound;
    if (entry != at_Elapse) return 0;
    if (random == 0 || !at_random(atol(random))) {
        if (only_frame != 0 && count != atol(only_frame)) return 0;
        if (every != 0 && atol(every) > 0 && count % atol(every) != 0) return 0;
    }
    pause_for(milliseconds != 0 ? atol(milliseconds) : 50);
    return 0;
}
