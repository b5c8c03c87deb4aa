/* Records which of its functions was called last, so that a test can see that each name a host
   resolves reaches its own function. */
#include "broken.h"

static int32_t last_entry = -1;

ATS_EXPORT int32_t ATS_CALL LastEntry(void);

ATS_EXPORT int32_t ATS_CALL LastEntry(void) {
    return last_entry;
}

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)count, (void)panel, (void)sound;
    last_entry = (int32_t)entry;
    return 0;
}
