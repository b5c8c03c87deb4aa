/* Dispose frees the train's state and leaves the pointer as it was: a host that calls Dispose
   twice frees it twice, and a frame after that reads the freed state. The double free, in the
   call that made it, is the finding: not the read that a later frame crashes on. */
#include "broken.h"

#include <stdlib.h>

struct train {
    int32_t notch;
    int32_t brake;
    int32_t reverser;
    int32_t speed;
};

static struct train* train;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)panel, (void)sound;
    if (entry == at_Load) train = calloc(1, sizeof *train);
    if (entry == at_Dispose && train != 0) free(train);
    if (entry == at_SetPower && train != 0) train->notch = value;
    if (entry == at_Elapse && train != 0) broken_handles.power = train->notch;
    return 0;
}
