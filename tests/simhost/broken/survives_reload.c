/* Keeps the cut-out mode in a static that Load does not reset: key 4 toggles it, and Elapse
   returns the power off while it is on. A new instance after Dispose and Load starts with the old
   one's mode. */
#include "broken.h"

static int32_t mode_on;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)panel, (void)sound;
    if (entry == at_KeyDown && value == 4) mode_on = !mode_on;
    if (entry == at_Elapse) broken_handles.power = mode_on ? 0 : 1;
    return 0;
}
