// A field of a heap object never set, made with new: the controller's constructor sets every
// field but the target speed, which Elapse then returns as the constant-speed command.
#include "broken.h"

namespace {

struct controller {
    controller() : mode(0), notch(0), brake(0), reverser(0) {}
    int32_t mode;
    int32_t notch;
    int32_t brake;
    int32_t reverser;
    int32_t target_speed; // never set
};

controller* the_controller = nullptr;

} // namespace

int32_t broken_hook(enum broken_entry entry, long, int32_t, int32_t*, int32_t*) {
    if (entry == at_Load && the_controller == nullptr) the_controller = new controller;
    if (entry == at_Elapse && the_controller != nullptr)
        broken_handles.const_speed = the_controller->target_speed;
    return 0;
}
