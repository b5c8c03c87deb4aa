/* Keeps the panel pointer Elapse was given and writes panel element 30 through it later, when a
   key goes down (or, BROKEN_SIGNAL set, when a signal changes): the host's array may be gone. */
#include "broken.h"

#include <stdlib.h>

static int32_t* kept;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    const enum broken_entry later = getenv("BROKEN_SIGNAL") != 0 ? at_SetSignal : at_KeyDown;
    (void)count, (void)sound;
    if (entry == at_Elapse && panel != 0) kept = panel;
    if (entry == later && kept != 0) kept[30] = value;
    return 0;
}
