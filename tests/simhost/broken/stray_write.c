/* Writes one element outside the array it was given: BROKEN_ARRAY (panel or sound) at
   BROKEN_INDEX, on every frame. */
#include "broken.h"

#include <stdlib.h>
#include <string.h>

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    const char* array = getenv("BROKEN_ARRAY");
    const char* index = getenv("BROKEN_INDEX");
    (void)count;
    if (entry != at_Elapse || array == 0 || index == 0) return 0;
    (strcmp(array, "sound") == 0 ? sound : panel)[atol(index)] = 1;
    return 0;
}
