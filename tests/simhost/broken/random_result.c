/* Returns a random const_speed, seeded from the clock and the process: the same calls give other
   results in another process. */
#include "broken.h"

#include <stdlib.h>
#include <time.h>
#if defined(_WIN32)
#include <process.h>
#define process_id _getpid
#else
#include <unistd.h>
#define process_id getpid
#endif

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value, (void)panel, (void)sound;
    if (entry == at_Load && count == 1) srand((unsigned)time(0) ^ (unsigned)process_id());
    if (entry == at_Elapse) broken_handles.const_speed = rand() % 100;
    return 0;
}
