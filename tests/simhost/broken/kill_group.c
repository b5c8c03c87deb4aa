/* Sends SIGTERM to its whole process group in Dispose. */
#include "broken.h"

#include <signal.h>

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)count, (void)panel, (void)sound;
    if (entry == at_Dispose) kill(0, SIGTERM);
    return 0;
}
