// What a module reads from memory it allocated but never wrote depends on a byte the parent
// chooses: two children with different bytes give different results for such a module.
#pragma once

namespace simhost {

// Leaves the allocator's free lists holding blocks filled with `byte`.
void fill_heap(unsigned char byte);

} // namespace simhost
