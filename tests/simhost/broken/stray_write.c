/* Writes one element outside the array it was given: BROKEN_ARRAY (panel or sound) at
   BROKEN_INDEX, on every frame; with BROKEN_KEPT set, through the pointer it kept from the last
   frame, in the call after it. */
#include "broken.h"

#include <stdlib.h>
#include <string.h>

static int32_t* kept = 0;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    const char* array = getenv("BROKEN_ARRAY");
    const char* index = getenv("BROKEN_INDEX");
    (void)count;
    if (array == 0 || index == 0) return 0;
    if (getenv("BROKEN_KEPT") != 0) {
        if (entry == at_Elapse) {
            kept = strcmp(array, "sound") == 0 ? sound : panel;
        } else if (kept != 0) {
            kept[atol(index)] = 1;
            kept = 0;
        }
        return 0;
    }
    if (entry != at_Elapse) return 0;
    (strcmp(array, "sound") == 0 ? sound : panel)[atol(index)] = 1;
    return 0;
}
