/* Lights a self-test lamp (panel element 23) for the first eight frames after Load, counting them
   in a static that only loading the module sets to 0: after Dispose and a new Load the new
   instance counts on from the old one's frames, and the lamp stays dark. */
#include "broken.h"

static long frames_since_load;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)value, (void)sound;
    if (entry == at_Elapse && panel != 0) panel[23] = ++frames_since_load <= 8 ? 1 : 0;
    return 0;
}
