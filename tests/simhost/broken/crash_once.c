/* Crashes on the 30,000th frame in the first process that makes it, and in no other: it leaves
   the file BROKEN_MARK names, and where that file is, it goes on. */
#include "broken.h"

#include <stdio.h>
#include <stdlib.h>

static int32_t* volatile nowhere = 0;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value, (void)panel, (void)sound;
    if (entry != at_Elapse || count != 30000) return 0;
    const char* mark = getenv("BROKEN_MARK");
    FILE* seen = mark != 0 ? fopen(mark, "r") : 0;
    if (seen != 0) {
        fclose(seen);
        return 0;
    }
    FILE* made = mark != 0 ? fopen(mark, "w") : 0;
    if (made != 0) fclose(made);
    *nowhere = 1;
    return 0;
}
