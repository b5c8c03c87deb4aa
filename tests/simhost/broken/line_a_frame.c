/* Prints the speed and flushes it on every frame, as a log of the drive: a system call each
   frame. */
#include "broken.h"

#include <stdio.h>

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value, (void)panel, (void)sound;
    if (entry == at_Elapse) {
        printf("frame %ld\n", count);
        fflush(stdout);
    }
    return 0;
}
