/* Never returns from HornBlow; with BROKEN_HANG_AT_UNLOAD set, never lets itself be unloaded
   either. */
#include "broken.h"

#include <stdlib.h>

static volatile int forever = 1;

__attribute__((destructor)) static void stay(void) {
    if (getenv("BROKEN_HANG_AT_UNLOAD") == 0) return;
    while (forever) {}
}

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value, (void)count, (void)panel, (void)sound;
    if (entry == at_HornBlow) {
        while (forever) {}
    }
    return 0;
}
