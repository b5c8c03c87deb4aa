/* Returns const_speed, and writes panel element 40, from a local it never wrote: whatever the
   stack held before. Built without optimisation, so that the read stays a read of the stack. */
#include "broken.h"

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    volatile int32_t never_written[256];
    (void)count, (void)value, (void)sound;
    if (entry != at_Elapse) return 0;
    broken_handles.const_speed = never_written[0];
    if (panel != 0) panel[40] = never_written[1];
    return 0;
}
