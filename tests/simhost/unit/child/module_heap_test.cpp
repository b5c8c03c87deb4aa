// simhost's heap for the module: what a block holds, when, and what misuse it names.
#include "tools/simhost/child/module_heap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using simhost::entry;
using simhost::module_heap;

// Puts module_heap through allocation, release, reallocation and audits, and checks the bytes in
// its blocks, its counts and the exact wording of its findings. Every test builds its own heap
// from these options: the two fills are different bytes, so a fresh block and a freed one cannot
// be confused, and guard pages are off unless a test turns them on. Calls to enter come before the
// allocations and releases they are to be charged to, since findings and survivors name that call
// and entry point. A misuse does not stop the process; release or audit records it, and found and
// finding tell of it.
module_heap::options packed() {
    module_heap::options o;
    o.fresh_fill = 0xB3;
    o.freed_fill = 0xC7;
    o.guard_pages = false;
    return o;
}

// True for a size of 0 without reading a byte, so for an empty block the fill check proves nothing
// and only its address, ownership and size are tested.
bool holds(const void* block, std::size_t size, uint8_t byte) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != byte) return false;
    }
    return true;
}

TEST(ModuleHeap, FreshBlocksHoldTheRunsFillAndFreedOnesTheOther) {
    for (const bool guarded : {false, true}) {
        module_heap::options o = packed();
        o.guard_pages = guarded;
        module_heap heap(o);
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{24},
                                       std::size_t{4096}, std::size_t{100000}}) {
            void* block = heap.allocate(size);
            ASSERT_NE(block, nullptr) << size;
            EXPECT_TRUE(heap.owns(block));
            // The alignment holds on guard pages too, so a 24-byte block there cannot end exactly
            // where a page does: its start is a multiple of 16, which leaves at least 8 bytes
            // after it.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
            EXPECT_TRUE(holds(block, size, 0xB3)) << size << (guarded ? " guarded" : " packed");
            EXPECT_EQ(heap.size_of(block), size);
            heap.release(block);
        }
        // The third argument asks for zeros, which must win over the 0xB3 that a fresh block holds
        // otherwise.
        void* zeroed = heap.allocate(64, 16, true);
        EXPECT_TRUE(holds(zeroed, 64, 0));
        EXPECT_FALSE(heap.found()) << heap.finding();
    }
    module_heap heap(packed());
    void* block = heap.allocate(40);
    heap.release(block);
    // Packed, a freed block stays readable, as the freed fill.
    EXPECT_TRUE(holds(block, 40, 0xC7));
}

TEST(ModuleHeap, AFreedBlockIsNotHandedOutAgainAtOnce) {
    module_heap heap(packed());
    std::set<void*> freed;
    // Every address seen so far stays in the set, so a heap that gave the last freed block
    // straight back would fail on the second round. This proves no reuse within 1000 releases of
    // one size, and nothing beyond that.
    for (int i = 0; i < 1000; ++i) {
        void* block = heap.allocate(32);
        EXPECT_EQ(freed.count(block), 0u) << "handed out again after " << freed.size();
        freed.insert(block);
        heap.release(block);
    }
}

TEST(ModuleHeap, OwnsOnlyItsOwnMemory) {
    module_heap heap(packed());
    void* mine = heap.allocate(8);
    void* theirs = std::malloc(8);
    int local = 0;
    EXPECT_TRUE(heap.owns(mine));
    // An address inside a block counts as owned, not just its start. The start alone is what
    // release accepts, as the second case of the next test shows.
    EXPECT_TRUE(heap.owns(static_cast<char*>(mine) + 4));
    EXPECT_FALSE(heap.owns(theirs));
    EXPECT_FALSE(heap.owns(&local));
    EXPECT_FALSE(heap.owns(nullptr));
    std::free(theirs);
}

TEST(ModuleHeap, NamesEachMisuseWithTheCallsOfTheBlock) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below can capture nothing and work only on the
        // heap they are handed.
        void (*misuse)(module_heap& heap);
        const char* finding;
    };
    // The call numbers within a case differ (1, 5 and 9 in the first), so a finding that mixed up
    // the allocating, freeing and misusing calls would not match its text.
    const Case cases[] = {
        {"freed twice",
         [](module_heap& heap) {
             heap.enter(1, entry::Load);
             void* block = heap.allocate(24);
             heap.enter(5, entry::Dispose);
             heap.release(block);
             heap.enter(9, entry::Dispose);
             heap.release(block);
         },
         "freed a 24-byte heap block a second time, during Dispose (call 9): it was freed during "
         "Dispose (call 5), allocated during Load (call 1)"},
        {"an address inside a block",
         [](module_heap& heap) {
             heap.enter(2, entry::Elapse);
             heap.release(static_cast<char*>(heap.allocate(24)) + 8);
         },
         "freed an address inside simhost's heap that is not the start of a block, during Elapse "
         "(call 2)"},
        {"written past its end",
         [](module_heap& heap) {
             heap.enter(1, entry::Load);
             auto* block = static_cast<char*>(heap.allocate(24));
             // Index 24 is the first byte past the block. The finding comes from release, which is
             // why it names call 3 as where it was found, not as where the write was made.
             block[24] = 1;
             heap.enter(3, entry::Dispose);
             heap.release(block);
         },
         "wrote past the end of a 24-byte heap block allocated during Load (call 1) (found when "
         "it was freed, during Dispose (call 3))"},
        {"written after it was freed",
         [](module_heap& heap) {
             heap.enter(1, entry::Load);
             auto* block = static_cast<char*>(heap.allocate(24));
             heap.enter(3, entry::Dispose);
             heap.release(block);
             block[8] = 1;
             // No later release looks at this block, so the audit has to find the write. The
             // finding names the calls that allocated and freed the block but none for the write
             // itself.
             heap.audit();
         },
         "wrote into a 24-byte heap block after it was freed (byte 8; freed during Dispose (call "
         "3), allocated during Load (call 1))"},
    };
    for (const Case& c : cases) {
        // A new heap for each case, so that found and finding can only speak of the misuse just
        // made.
        module_heap heap(packed());
        c.misuse(heap);
        EXPECT_TRUE(heap.found()) << c.name;
        EXPECT_EQ(heap.finding(), c.finding) << c.name;
    }
}

// A freed block written at any one byte is found by the look at the quarantine, and the byte is
// named: the sizes put the byte in every stretch the look takes, a run of 64 bytes, a word, and
// the bytes past the last whole word.
TEST(ModuleHeap, AWriteAfterFreeIsFoundAtAnyByteOfTheBlock) {
    // For example, 129 is two runs of 64 and one byte over, so byte 128 is seen only by the look
    // at what remains; 63 is too short for a whole run.
    for (const std::size_t size : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 100u, 129u, 300u}) {
        for (std::size_t at = 0; at < size; ++at) {
            module_heap heap(packed());
            auto* block = static_cast<uint8_t*>(heap.allocate(size));
            heap.release(block);
            // An audit before the write shows that releasing the block is no finding by itself, so
            // the one after it must come from the changed byte.
            heap.audit();
            ASSERT_FALSE(heap.found()) << size << " " << at;
            // The value has to differ from the freed fill, 0xC7: a write of that same byte would
            // leave nothing to find.
            block[at] = 0x01;
            heap.audit();
            ASSERT_TRUE(heap.found()) << size << " " << at;
            const std::string finding = heap.finding();
            // Only the text before the semicolon is compared, as the calls follow it and this test
            // enters none. For size 9 and byte 8 it is "wrote into a 9-byte heap block after it
            // was freed (byte 8".
            EXPECT_EQ(finding.substr(0, finding.find(';')),
                      "wrote into a " + std::to_string(size) +
                          "-byte heap block after it was freed (byte " + std::to_string(at))
                << finding;
        }
    }
}

// The room a freed block leaves past its end is looked at with the block.
TEST(ModuleHeap, AWriteJustPastAFreedBlockIsFoundBesideIt) {
    for (const std::size_t size : {1u, 9u, 100u, 300u}) {
        module_heap heap(packed());
        auto* block = static_cast<uint8_t*>(heap.allocate(size));
        heap.release(block);
        // Written after the release, which would otherwise report it as a write past the end. None
        // of the sizes is a multiple of 16, so with starts aligned to 16 this byte lies before any
        // other block: byte 100 of a 100-byte block comes before 112.
        block[size] = 0x01;
        heap.audit();
        ASSERT_TRUE(heap.found()) << size;
        const std::string finding = heap.finding();
        EXPECT_EQ(finding.substr(0, finding.find(';')),
                  "wrote into a " + std::to_string(size) +
                      "-byte heap block after it was freed (beside it")
            << finding;
    }
}

TEST(ModuleHeap, ABlockOnPagesOfItsOwnIsNamedWhereAFaultWouldBe) {
    module_heap::options o = packed();
    o.guard_pages = true;
    module_heap heap(o);
    heap.enter(1, entry::Load);
    // 16 bytes fit the alignment exactly, so the block can end right at the end of its page, with
    // no gap before the one that traps.
    auto* block = static_cast<char*>(heap.allocate(16));
    simhost::heap_place place;
    // Its end is where its pages end: the byte after it is on the page that traps.
    ASSERT_TRUE(heap.place_of(reinterpret_cast<uintptr_t>(block + 16), place));
    EXPECT_EQ(place.block_size, 16u);
    EXPECT_EQ(place.offset, 16);
    EXPECT_FALSE(place.is_freed);
    EXPECT_EQ(place.allocated.call, 1u);
    heap.enter(3, entry::Dispose);
    heap.release(block);
    // The address is only looked up, not read. The record of a freed block keeps its allocation
    // and gains the call that freed it.
    ASSERT_TRUE(heap.place_of(reinterpret_cast<uintptr_t>(block + 4), place));
    EXPECT_TRUE(place.is_freed);
    EXPECT_EQ(place.offset, 4);
    EXPECT_EQ(place.freed.call, 3u);
    EXPECT_EQ(place.freed.entry, static_cast<uint8_t>(entry::Dispose));
    int local = 0;
    EXPECT_FALSE(heap.place_of(reinterpret_cast<uintptr_t>(&local), place));
}

TEST(ModuleHeap, SurvivorsAreTheLiveBlocksOfAStretchOfCallsByEntryPoint) {
    module_heap heap(packed());
    heap.enter(1, entry::Load);
    heap.allocate(16);
    // Allocated in call 1 and freed in call 2: it must vanish from Load's survivors, leaving 16
    // bytes there and not 116.
    void* freed = heap.allocate(100);
    heap.enter(2, entry::Elapse);
    heap.allocate(8);
    heap.allocate(8);
    heap.release(freed);
    heap.enter(3, entry::KeyDown);
    heap.allocate(1000);
    heap.leave();
    // Both ends of the stretch count, so calls 1 and 2 are in and the 1000 bytes of call 3 are
    // not.
    const auto all = heap.survivors(1, 2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].entry, static_cast<uint8_t>(entry::Load));
    EXPECT_EQ(all[0].blocks, 1u);
    EXPECT_EQ(all[0].bytes, 16u);
    EXPECT_EQ(all[1].entry, static_cast<uint8_t>(entry::Elapse));
    EXPECT_EQ(all[1].blocks, 2u);
    EXPECT_EQ(heap.survivors(3, 3).front().bytes, 1000u);
    EXPECT_TRUE(heap.survivors(4, 9).empty());
    // The live totals cover all calls: 16 + 8 + 8 + 1000 = 1032 bytes in four blocks.
    EXPECT_EQ(heap.live_blocks(), 4u);
    EXPECT_EQ(heap.live_bytes(), 1032u);
}

// Many blocks, two in three freed in a scattered order, past the quarantine's count, so that
// records move into the quarantine and out of it: each block left is still known with its size.
TEST(ModuleHeap, EveryLiveBlockIsKnownAmongManyAllocatedAndFreed) {
    module_heap heap(packed());
    heap.enter(1, entry::Load);
    constexpr std::size_t count = 20000;
    std::vector<void*> blocks(count);
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i] = heap.allocate(1 + i % 200);
        ASSERT_NE(blocks[i], nullptr);
    }
    for (std::size_t k = 0; k < count; ++k) {
        // 7919 shares no factor with 20000, so i takes each index exactly once, in the order 0,
        // 7919, 15838, 3757 and on. With a shared factor some blocks would be freed twice and
        // others missed.
        const std::size_t i = k * 7919 % count;
        if (i % 3 != 0) heap.release(blocks[i]);
    }
    heap.leave();
    uint64_t live = 0;
    uint64_t bytes = 0;
    // Steps over the indices the loop above kept, the multiples of 3, and works out the expected
    // totals from the sizes they were allocated with.
    for (std::size_t i = 0; i < count; i += 3) {
        EXPECT_EQ(heap.size_of(blocks[i]), 1 + i % 200) << i;
        ++live;
        bytes += 1 + i % 200;
    }
    EXPECT_FALSE(heap.found()) << heap.finding();
    EXPECT_EQ(heap.live_blocks(), live);
    ASSERT_EQ(heap.survivors(1, 1).size(), 1u);
    EXPECT_EQ(heap.survivors(1, 1).front().blocks, live);
    EXPECT_EQ(heap.survivors(1, 1).front().bytes, bytes);
}

TEST(ModuleHeap, ReallocationMovesTheBlockAndKeepsWhatItHeld) {
    for (const bool guarded : {false, true}) {
        module_heap::options o = packed();
        o.guard_pages = guarded;
        module_heap heap(o);
        auto* block = static_cast<char*>(heap.allocate(10));
        for (int i = 0; i < 10; ++i)
            block[i] = static_cast<char>('0' + i);
        auto* grown = static_cast<char*>(heap.reallocate(block, 20));
        ASSERT_NE(grown, nullptr);
        // Even growth by 10 bytes must give a new address, so a module that goes on using its old
        // pointer cannot get by through luck.
        EXPECT_NE(grown, block);
        EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
        EXPECT_TRUE(holds(grown + 10, 10, 0xB3));
        auto* aligned = heap.allocate(100, 256);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);
        EXPECT_FALSE(heap.found()) << heap.finding();
    }
}

// A size from a negative count (new uint8_t[-1] asks for SIZE_MAX bytes) is answered at once:
// the heap serves blocks of up to 1 GB, and leaves every larger request to the system's
// allocator (null), however near the limit; it goes on serving after them.
TEST(ModuleHeap, AnswersEverySizeUpToTheLargestAtOnce) {
    constexpr int bits = std::numeric_limits<std::size_t>::digits;
    // Sizes where rounding up can wrap: SIZE_MAX plus 15 wraps to 14 and would look like a small
    // request, while SIZE_MAX - 15 is already a multiple of 16 and wraps only once 16 more is
    // added. The last is one byte over the 1 GB limit.
    std::vector<std::size_t> sizes = {std::numeric_limits<std::size_t>::max(),
                                      std::numeric_limits<std::size_t>::max() - 15,
                                      (std::size_t{1} << 30) + 1};
    // Starts at 31 because even 2^31 - 1 is over the limit, and stops below bits because a shift
    // by the full width is undefined.
    for (int k = 31; k < bits; ++k) {
        const std::size_t power = std::size_t{1} << k;
        sizes.insert(sizes.end(), {power - 1, power, power + 1});
    }
    for (const bool guarded : {false, true}) {
        module_heap::options o = packed();
        o.guard_pages = guarded;
        module_heap heap(o);
        void* small = heap.allocate(24);
        for (const std::size_t size : sizes) {
            for (const std::size_t alignment : {std::size_t{16}, std::size_t{4096}}) {
                for (const bool zeroed : {false, true})
                    EXPECT_EQ(heap.allocate(size, alignment, zeroed), nullptr) << size;
            }
            // A refused reallocation must leave the old block alive: small is offered again for
            // every size and released at the end, where an earlier free would show as a second
            // one.
            EXPECT_EQ(heap.reallocate(small, size), nullptr) << size;
        }
        void* after = heap.allocate(100);
        EXPECT_NE(after, nullptr);
        EXPECT_TRUE(holds(after, 100, 0xB3));
        heap.release(small);
        heap.release(after);
        EXPECT_FALSE(heap.found()) << heap.finding();
    }
}

} // namespace
