/* Ends the process, with status 0, in Load. */
#include "broken.h"

#if defined(_WIN32)
#include <windows.h>
#define END_PROCESS() ExitProcess(0)
#else
#include <stdlib.h>
/* exit runs the atexit handlers and flushes stdio first, all while the host is still inside its
   call to Load. */
#define END_PROCESS() exit(0)
#endif

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)count, (void)panel, (void)sound;
    if (entry == at_Load) END_PROCESS();
    return 0;
}
