/* Writes 100 MB (BROKEN_MEGABYTES, when set) to its standard output in Load, or (BROKEN_ENDLESS
   set) never stops writing. */
#include "broken.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    static char line[1024];
    const int endless = getenv("BROKEN_ENDLESS") != 0;
    const char* megabytes = getenv("BROKEN_MEGABYTES");
    const long lines = (megabytes != 0 ? atol(megabytes) : 100) * 1024;
    long i = 0;
    (void)value, (void)panel, (void)sound;
    if (entry != at_Load || count != 1) return 0;
    memset(line, 'x', sizeof line - 1);
    line[sizeof line - 2] = '\n';
    for (i = 0; endless || i < lines; ++i)
        fputs(line, stdout);
    fflush(stdout);
    return 0;
}
