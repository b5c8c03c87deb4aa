/* Keeps a byte per brake notch, in a table sized by the spec's count, and reads the entry of
   notch 0 in every frame: negative counts are refused, but 0 notches make an empty table, and
   the read is past its end. */
#include "broken.h"

#include <stdlib.h>

static unsigned char* table;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)sound;
    if (entry == at_SetVehicleSpec && value >= 0) {
        free(table);
        table = calloc((size_t)value, 1);
    }
    if (entry == at_Elapse && table != 0 && panel != 0) panel[10] = table[0];
    if (entry == at_Dispose) {
        free(table);
        table = 0;
    }
    return 0;
}
