/* A second copy of a pointer used after Dispose freed the object: Load makes the train's state and
   keeps a second pointer to it for Elapse; Dispose frees the state and clears the first pointer
   only, and Elapse goes on reading through the second. */
#include "broken.h"

#include <stdlib.h>

struct train {
    int32_t notch;
    int32_t brake;
    int32_t reverser;
    int32_t speed;
};

static struct train* train;
static struct train* shown; /* the copy Elapse reads */

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)panel, (void)sound;
    if (entry == at_Load && train == 0) {
        train = calloc(1, sizeof *train);
        shown = train;
    }
    if (entry == at_Dispose && train != 0) {
        free(train);
        train = 0;
    }
    if (entry == at_SetPower && train != 0) train->notch = value;
    if (entry == at_Elapse && shown != 0) broken_handles.power = shown->notch;
    return 0;
}
