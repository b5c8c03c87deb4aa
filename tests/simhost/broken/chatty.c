/* Talks: a line on its standard output on every frame, and one when it is unloaded. With
   BROKEN_UNDERRUN set it also writes panel[-1] on every frame, in the cells below the panel, and
   bytes that are neither UTF-8 nor allowed in XML, and XML's own marks. */
#include "broken.h"

#include <stdio.h>
#include <stdlib.h>

__attribute__((destructor)) static void goodbye(void) {
    printf("all is well, says the module\n");
    fflush(stdout);
}

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value;
    (void)sound;
    if (entry != at_Elapse) return 0;
    printf("frame %ld, says the module\n", count);
    fflush(stdout);
    if (getenv("BROKEN_UNDERRUN") != 0 && panel != 0) {
        printf("odd bytes: \x01\xff\xc3 <&]]> \"\n");
        fflush(stdout);
        panel[-1] = 1;
    }
    return 0;
}
