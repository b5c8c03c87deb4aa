/* Allocates 4 KB on every frame, or (BROKEN_LEAK_ON_LOAD set) on every Load, and never frees it. */
#include "broken.h"

#include <stdlib.h>
#include <string.h>

/* Where the last block went: without it the compiler would see that nothing reads the blocks and
   leave out the allocations. */
static char* volatile last_lost;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    const enum broken_entry leaking = getenv("BROKEN_LEAK_ON_LOAD") != 0 ? at_Load : at_Elapse;
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry == leaking) {
        char* lost = malloc(4096);
        if (lost != 0) memset(lost, 1, 4096);
        last_lost = lost;
    }
    return 0;
}
