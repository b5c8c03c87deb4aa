/* Returns a brake notch past the emergency brake of the spec it was given. */
#include "broken.h"

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)panel, (void)sound;
    if (entry == at_SetVehicleSpec) broken_handles.brake = value + 3;
    return 0;
}
