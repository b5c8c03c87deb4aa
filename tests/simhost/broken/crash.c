/* Crashes in SetSignal: a write through a null pointer. */
#include "broken.h"

static int32_t* volatile nowhere = 0;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)count, (void)panel, (void)sound;
    if (entry == at_SetSignal) *nowhere = 1;
    return 0;
}
