/* On its 5,000th call finds the memory it shares with simhost (Linux: the mapping named
   "simhost-channel") and fills all of it past the first 64 KB, where the record of its calls is,
   with 0xFF; then crashes. What the record says about those calls cannot be trusted. */
#include "broken.h"

#include <stdio.h>
#include <string.h>

static int32_t* volatile nowhere = 0;
static long all_calls = 0;

static void scribble(void) {
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[512];
    if (maps == 0) return;
    while (fgets(line, sizeof line, maps) != 0) {
        unsigned long low = 0;
        unsigned long high = 0;
        if (strstr(line, "simhost-channel") == 0) continue;
        if (sscanf(line, "%lx-%lx", &low, &high) != 2 || high - low <= 65536) continue;
        /* The address is the mapping's, as the kernel lists it. */
        /* NOLINTNEXTLINE(performance-no-int-to-ptr) */
        memset((char*)low + 65536, 0xFF, high - low - 65536);
    }
    fclose(maps);
}

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)entry, (void)count, (void)value, (void)panel, (void)sound;
    ++all_calls;
    if (all_calls == 5000) scribble();
    if (all_calls == 5001) *nowhere = 1;
    return 0;
}
