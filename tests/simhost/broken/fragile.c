/* Crashes in Elapse once the brake notch it was last given is the most negative one: a fault only
   a long random sequence finds, at a call that depends on the seed. */
#include "broken.h"

#include <limits.h>

static int32_t* volatile nowhere = 0;
static int lowest_brake = 0;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)panel, (void)sound;
    if (entry == at_SetBrake) lowest_brake = value == INT32_MIN;
    if (entry == at_Elapse && lowest_brake) *nowhere = 1;
    return 0;
}
