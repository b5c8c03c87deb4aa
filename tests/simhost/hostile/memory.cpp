// Allocates until there is no more memory, in Elapse, as HOSTILE_MEMORY says: "crash" (blocks of
// a megabyte from malloc until it gives none, then a write through the null it gave), "throw"
// (new until it throws std::bad_alloc, which leaves the module); or in Load, "hoard" (blocks of
// a megabyte, then of a kilobyte, until malloc gives none, all kept, and Load returns as if
// nothing had happened: what simhost allocates next finds nothing).
#include "tests/simhost/broken/broken.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool mode(const char* name) {
    const char* m = std::getenv("HOSTILE_MEMORY");
    return m != nullptr && std::strcmp(m, name) == 0;
}

void* kept[1 << 16];

void allocate_until_none() {
    for (std::size_t i = 0; i < sizeof kept / sizeof kept[0]; ++i) {
        char* block = static_cast<char*>(std::malloc(std::size_t{1} << 20));
        kept[i] = block;
        // What a careless module does with what malloc gave: uses it.
        block[0] = 1;
    }
}

std::vector<char*> held;

void new_until_thrown() {
    for (;;)
        held.push_back(new char[std::size_t{1} << 20]);
}

void* hoarded = nullptr; // each block holds the one before it

void hoard() {
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{1} << 10, sizeof(void*)}) {
        while (void* block = std::malloc(size)) {
            *static_cast<void**>(block) = hoarded;
            hoarded = block;
        }
    }
}

} // namespace

extern "C" int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                               int32_t* sound) {
    (void)count, (void)value, (void)panel, (void)sound;
    if (entry == at_Load && mode("hoard")) hoard();
    if (entry != at_Elapse) return 0;
    if (mode("crash")) allocate_until_none();
    if (mode("throw")) new_until_thrown();
    return 0;
}
