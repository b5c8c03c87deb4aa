/* For a test of interrupting simhost itself: in Load, starts a daemon that would outlive the run
   and then never returns. */
#include "tests/simhost/broken/broken.h"

#include <time.h>
#include <unistd.h>

static volatile int forever = 1;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    const struct timespec second = {1, 0};
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry != at_Load) return 0;
    if (fork() == 0) {
        setsid();
        if (fork() != 0) _exit(0);
        for (;;)
            nanosleep(&second, 0);
    }
    while (forever) {}
    return 0;
}
