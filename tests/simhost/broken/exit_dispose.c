/* Ends the process, with status 0, in Dispose. */
#include "broken.h"

#include <stdlib.h>

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)count, (void)panel, (void)sound;
    if (entry == at_Dispose) exit(0);
    return 0;
}
