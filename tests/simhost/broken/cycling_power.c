/* Nothing wrong: its power notch goes from 0 to 9 and round again, a frame at a time, and that is
   all it shows; a fuzzer that follows its handles knows 13 behaviours of it (ten notches, and the
   other three handles at 0). */
#include "broken.h"

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)value, (void)panel, (void)sound;
    if (entry == at_Elapse) broken_handles.power = (int32_t)(count % 10);
    return 0;
}
