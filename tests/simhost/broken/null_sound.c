/* Starts a chime in every frame without looking whether the host gave a sound array at all. */
#include "broken.h"

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)value, (void)panel;
    if (entry == at_Elapse) sound[2] = 1;
    return 0;
}
