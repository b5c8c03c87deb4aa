/* Writes a panel element without looking whether the host gave a panel at all. */
#include "broken.h"

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)value, (void)sound;
    if (entry == at_Elapse) panel[5] = 1;
    return 0;
}
