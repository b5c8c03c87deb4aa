/* Writes an element of the panel, or of the sound array with BROKEN_ARRAY=sound, on every frame
   without looking whether the host gave that array at all. */
#include "broken.h"

#include <stdlib.h>
#include <string.h>

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    static int sound_only = -1;
    (void)count, (void)value;
    if (sound_only < 0) {
        const char* array = getenv("BROKEN_ARRAY");
        sound_only = array != 0 && strcmp(array, "sound") == 0;
    }
    if (entry != at_Elapse) return 0;
    if (sound_only) {
        sound[3] = 1;
    } else {
        panel[5] = 1;
    }
    return 0;
}
