/* Hangs outside every call of the host's, where HOSTILE_HANG says: "load" in its initialisation,
   "unload" in its finalisation, "atexit" in a handler it registered to run at exit, which runs
   when it is unloaded; "thread" leaves a thread behind that holds the C library's lock on
   standard output, while the host thread goes on. */
#include "tests/simhost/broken/broken.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static volatile int forever = 1;

static int mode(const char* name) {
    const char* m = getenv("HOSTILE_HANG");
    return m != 0 && strcmp(m, name) == 0;
}

static void stay(void) {
    while (forever) {}
}

__attribute__((constructor)) static void at_load(void) {
    if (mode("load")) stay();
    if (mode("atexit")) atexit(stay);
}

__attribute__((destructor)) static void at_unload(void) {
    if (mode("unload")) stay();
}

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)entry, (void)count, (void)value, (void)panel, (void)sound;
    return 0;
}
