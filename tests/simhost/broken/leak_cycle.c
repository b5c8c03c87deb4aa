/* Load allocates a small record of the vehicle's spec (16 bytes, or BROKEN_BYTES), or a copy of
   the text BROKEN_COPY by strdup, and Dispose forgets to free it: one block lost per Load/Dispose
   cycle. */
#include "broken.h"

#include <stdlib.h>
#include <string.h>

/* Volatile: without it the compiler sees that nothing reads the block and leaves it out. */
static char* volatile record;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    const char* bytes = getenv("BROKEN_BYTES");
    const char* copy = getenv("BROKEN_COPY");
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry == at_Load && copy != 0) {
        record = strdup(copy);
    } else if (entry == at_Load) {
        const size_t size = bytes != 0 ? (size_t)atol(bytes) : 16;
        record = malloc(size);
        if (record != 0) memset(record, 0, size);
    }
    if (entry == at_Dispose) record = 0; /* the block is lost, not freed */
    return 0;
}
