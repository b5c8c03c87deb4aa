/* Writes one element past the end of a block it allocates on the third frame: a heap overflow
   that a sanitizer's build of the module reports. */
#include "broken.h"

#include <stdlib.h>

/* Where the block is kept, and how far into it the write goes: without them the compiler could
   drop the write, which nothing reads. */
int32_t* overflowed_block;
static volatile long past_end = 4;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value, (void)panel, (void)sound;
    if (entry == at_Elapse && count == 3) {
        int32_t* block = malloc(4 * sizeof *block);
        if (block == 0) return 0;
        overflowed_block = block;
        block[past_end] = 1;
    }
    return 0;
}
