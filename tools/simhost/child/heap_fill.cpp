/*
 * Allocates 64 blocks of each power of two from 16 bytes to 64 KiB, fills them, then frees them
 * all.
 */
#include "tools/simhost/child/heap_fill.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace simhost {

void fill_heap(unsigned char byte) {
    std::vector<void*> blocks;
    for (std::size_t size = 16; size <= std::size_t{64} * 1024; size *= 2) {
        for (int i = 0; i < 64; ++i) {
            void* block = std::malloc(size);
            if (block == nullptr) continue;
            std::memset(block, byte, size);
            blocks.push_back(block);
        }
    }
    // Freed only after the last allocation: freeing sooner could hand the same block out again.
    for (void* block : blocks)
        std::free(block);
}

} // namespace simhost
