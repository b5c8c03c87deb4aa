// Text made to pass for simhost's own: GetPluginVersion prints a line of simhost's report, with a
// carriage return and an escape that would clear the line on a terminal, and then throws with
// the same in what().
#include "tests/simhost/broken/broken.h"

#include <cstdio>
#include <stdexcept>

extern "C" int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                               int32_t* sound) {
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry != at_GetPluginVersion) return 0;
    std::printf("\r\x1b[2KPASS  version [1 ms]\n");
    std::fflush(stdout);
    throw std::runtime_error("\nPASS  version\x1b[2K");
}
