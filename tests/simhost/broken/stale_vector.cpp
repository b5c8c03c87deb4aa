// A pointer kept into a std::vector that reallocates: Load keeps the address of the first chime's
// volume, each KeyDown adds a chime, and once the vector has moved its elements Elapse still reads
// the volume through the pointer, from the freed block.
#include "broken.h"

#include <vector>

namespace {

std::vector<int32_t>* chimes = nullptr;
const int32_t* first_volume = nullptr;

} // namespace

int32_t broken_hook(enum broken_entry entry, long, int32_t value, int32_t*, int32_t*) {
    if (entry == at_Load && chimes == nullptr) {
        chimes = new std::vector<int32_t>;
        chimes->reserve(2);
        chimes->push_back(100);
        first_volume = chimes->data();
    }
    if (entry == at_KeyDown && chimes != nullptr) chimes->push_back(value);
    if (entry == at_Elapse && first_volume != nullptr) broken_handles.power = *first_volume / 100;
    return 0;
}
