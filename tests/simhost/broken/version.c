/* Reports the interface version before this one. */
#include "broken.h"

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)count, (void)panel, (void)sound;
    return entry == at_GetPluginVersion ? 0x00010000 : 0;
}
