/* Crashes on the 5,000th frame. */
#include "broken.h"

/* Lets 4,999 frames return normally, then writes through a null pointer, volatile so that the
   compiler must load it. */
static int32_t* volatile nowhere = 0;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)panel, (void)sound;
    if (entry == at_Elapse && count == 5000) *nowhere = 1;
    return 0;
}
