/* Crashes in Elapse when the two calls just before it were SetPower with the most negative notch
   and HornBlow with an odd horn: a three-call pattern a long random sequence meets now and then,
   anywhere in it, that only these three calls in a row set off. */
#include "broken.h"

#include <limits.h>

static int32_t* volatile nowhere = 0;
static enum broken_entry before_last = broken_entry_count;
static enum broken_entry last = broken_entry_count;
static int32_t before_last_value = 0;
static int32_t last_value = 0;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)panel, (void)sound;
    if (entry == at_Elapse && before_last == at_SetPower && before_last_value == INT32_MIN &&
        last == at_HornBlow && last_value % 2 != 0) {
        *nowhere = 1;
    }
    before_last = last;
    before_last_value = last_value;
    last = entry;
    last_value = value;
    return 0;
}
