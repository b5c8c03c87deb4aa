/* Asks for core files as large as they come, then crashes in Elapse. */
#include "tests/simhost/broken/broken.h"

#include <sys/resource.h>

static int32_t* volatile nowhere = 0;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry == at_Load) {
        const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        struct rlimit soft_only;
        setrlimit(RLIMIT_CORE, &unlimited);
        getrlimit(RLIMIT_CORE, &soft_only);
        soft_only.rlim_cur = soft_only.rlim_max;
        setrlimit(RLIMIT_CORE, &soft_only);
    }
    if (entry == at_Elapse) *nowhere = 1;
    return 0;
}
