// Lets a C++ exception escape from Elapse.
#include "broken.h"

#include <stdexcept>

int32_t broken_hook(enum broken_entry entry, long, int32_t, int32_t*, int32_t*) {
    if (entry == at_Elapse) throw std::runtime_error("thrown on purpose");
    return 0;
}
