/* Never returns from HornBlow. */
#include "broken.h"

static volatile int forever = 1;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)count, (void)panel, (void)sound;
    if (entry == at_HornBlow) {
        while (forever) {}
    }
    return 0;
}
