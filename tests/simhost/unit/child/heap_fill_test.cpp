// The heap fill leaves the allocator's free blocks holding the byte, so that a module's read of
// memory it allocated but never wrote depends on it.
#include "tools/simhost/child/heap_fill.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIMHOST_TEST_SANITIZED 1
#endif
#endif

namespace {

// How many of a fresh block's bytes hold `byte`.
std::size_t filled(std::size_t size, unsigned char byte) {
    auto* block = static_cast<unsigned char*>(std::malloc(size));
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i)
        n += block[i] == byte ? 1 : 0;
    std::free(block);
    return n;
}

TEST(HeapFill, FreshBlocksHoldTheByte) {
#if defined(SIMHOST_TEST_SANITIZED) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks apart";
#elif defined(_WIN32)
    GTEST_SKIP() << "the Windows heap does not hand freed blocks out again in this order";
#endif
    for (const unsigned char byte :
         {static_cast<unsigned char>(0x55), static_cast<unsigned char>(0xAA)}) {
        simhost::fill_heap(byte);
        // The sizes it fills: powers of two from 16 bytes to 64 KB.
        for (const std::size_t size : {std::size_t{64}, std::size_t{256}, std::size_t{1024}}) {
            // The allocator keeps its own words at a free block's start; the rest is the fill.
            EXPECT_GE(filled(size, byte), size - 32) << size << " bytes, fill " << int{byte};
        }
    }
}

} // namespace
