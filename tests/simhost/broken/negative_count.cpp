// Sizes a table by the spec's brake notches as they come, negative or not: a negative count asks
// for nearly all of the address space, and operator new throws.
#include "broken.h"

#include <cstddef>
#include <cstdint>

namespace {
uint8_t* table = nullptr;
}

int32_t broken_hook(enum broken_entry entry, long, int32_t value, int32_t*, int32_t*) {
    if (entry == at_SetVehicleSpec) {
        delete[] table;
        table = nullptr;
        table = new uint8_t[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(value))];
    }
    if (entry == at_Dispose) {
        delete[] table;
        table = nullptr;
    }
    return 0;
}
