/* No fault of its own: the base alone, or the base built without an export. */
#include "broken.h"

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)entry, (void)count, (void)panel, (void)sound;
    return 0;
}
