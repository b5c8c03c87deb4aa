/* Reads the element before the array it is given on every frame: panel[-1], or (BROKEN_SOUND set)
   sound[-1], as a loop that counts down one too far does. */
#include "broken.h"

#include <stdlib.h>

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    int32_t* array = getenv("BROKEN_SOUND") != 0 ? sound : panel;
    int32_t sum = 0;
    (void)count, (void)value;
    if (entry != at_Elapse || array == 0) return 0;
    for (int32_t i = 4; i >= -1; --i)
        sum += array[i];
    broken_handles.const_speed = sum != 0 ? 1 : 0;
    return 0;
}
