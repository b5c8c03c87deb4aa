/* Needs a library of its own that is not where the system looks for it: a module shipped without
   a DLL it was linked with. */
#include "broken.h"

int32_t missing_helper_value(void);

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)value, (void)panel, (void)sound;
    return entry == at_GetPluginVersion ? missing_helper_value() : 0;
}
