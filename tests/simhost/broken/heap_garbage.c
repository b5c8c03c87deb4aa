/* A field of a heap object never set: Load makes the controller with malloc and sets every field
   but the target speed, which Elapse then returns as the constant-speed command. */
#include "broken.h"

#include <stdlib.h>

struct controller {
    int32_t mode;
    int32_t notch;
    int32_t brake;
    int32_t reverser;
    int32_t key;
    int32_t beacon;
    int32_t target_speed; /* never set */
    int32_t panel_value;
    int32_t spare[8];
};

static struct controller* controller;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound) {
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry == at_Load && controller == 0) {
        controller = malloc(sizeof *controller);
        if (controller != 0) {
            controller->mode = controller->notch = controller->brake = 0;
            controller->reverser = controller->key = controller->beacon = 0;
            controller->panel_value = 0;
        }
    }
    if (entry == at_Elapse && controller != 0)
        broken_handles.const_speed = controller->target_speed;
    return 0;
}
