// Keeps a pointer into a static table that Load fills, and reads it from the destructor of a
// static defined before the table: destroyed after it, at unload, it reads freed memory.
#include "broken.h"

#include <vector>

// Unique symbols make g++ mark the module as one the loader never unloads (an inline function's
// static, of default visibility): its destructors then run only at the end of the process.
__attribute__((visibility("default"))) inline int& loads() {
    static int count = 0;
    return count;
}

namespace {

volatile int sink;

struct farewell {
    const int* last = nullptr;
    ~farewell() {
        if (last != nullptr) sink = *last;
    }
} goodbye;

std::vector<int> readings;

} // namespace

int32_t broken_hook(enum broken_entry entry, long, int32_t, int32_t*, int32_t*) {
    if (entry == at_Load) {
        ++loads();
        readings.assign(4, loads());
        goodbye.last = readings.data();
    }
    return 0;
}
