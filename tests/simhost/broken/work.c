/* Does nothing wrong, but works for its frames: some 200,000 steps of arithmetic each frame
   (BROKEN_STEPS sets another count), a few hundred microseconds of the module's own, which a busy
   machine can interrupt. */
#include "broken.h"

#include <stdlib.h>

static volatile unsigned result;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    const char* steps = getenv("BROKEN_STEPS");
    const long n = steps != 0 ? atol(steps) : 200000;
    unsigned x = (unsigned)count;
    (void)value, (void)panel, (void)sound;
    if (entry != at_Elapse) return 0;
    for (long i = 0; i < n; ++i)
        x = x * 1664525u + 1013904223u;
    result = x;
    return 0;
}
