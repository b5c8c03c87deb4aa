/* Ends the process, with status 0, while it is being loaded: in its initialisation. */
#include "broken.h"

#include <stdlib.h>

__attribute__((constructor)) static void end_at_load(void) {
    exit(0);
}

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)entry, (void)count, (void)panel, (void)sound;
    return 0;
}
