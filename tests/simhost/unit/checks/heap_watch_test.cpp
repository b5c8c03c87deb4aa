// The leak trend: growth that goes on is a leak, growth that levels off is a cache, noise is
// nothing.
#include "tools/simhost/checks/heap_watch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

// Feeds the watch one reading per 1,000 units of work, up to 20,000 by default, with the heap size
// worked out from the unit count. An empty string means that no leak was found.
std::string trend(const std::function<int64_t(uint64_t)>& heap_after, uint64_t samples = 20) {
    simhost::heap_watch watch("frame");
    for (uint64_t i = 1; i <= samples; ++i)
        watch.sample(i * 1000, heap_after(i * 1000));
    return watch.leak();
}

TEST(HeapWatch, TellsALeakFromACacheAndFromNoise) {
    // Large enough that the shrinking case stays above zero: it loses 20,000 * 64 = 1,280,000 of
    // 4,194,304 bytes. A negative size would stand for a heap that cannot be read.
    constexpr int64_t base = int64_t{4} * 1024 * 1024;
    struct Case {
        const char* name;
        std::function<int64_t(uint64_t)> heap;
        bool leak;
    };
    // Between the first and last sample the steady case grows by 19,000 * 64 = 1,216,000 bytes,
    // the small one by 19,000 * 8 = 152,000, which is under 262,144. The cache is full at 8,000
    // units, before the middle of the run.
    const Case cases[] = {
        {"a steady 64 bytes a frame",
         [](uint64_t n) { return base + static_cast<int64_t>(n) * 64; }, true},
        {"flat", [](uint64_t) { return base; }, false},
        {"a cache that fills in the first half and stays",
         [](uint64_t n) { return base + std::min<int64_t>(static_cast<int64_t>(n), 8000) * 512; },
         false},
        {"growth too small to matter (under 256 KB in all)",
         [](uint64_t n) { return base + static_cast<int64_t>(n) * 8; }, false},
        {"a shrinking heap", [](uint64_t n) { return base - static_cast<int64_t>(n) * 64; }, false},
        {"slow growth late", // a quarter of the early growth still counts
         [](uint64_t n) {
             const auto x = static_cast<int64_t>(n);
             // Both branches meet at 1,000,000 bytes, so there is no jump; the late rate is 30
             // bytes a unit against 100 before.
             return base + (x < 10000 ? x * 100 : 1000000 + (x - 10000) * 30);
         },
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!trend(c.heap).empty(), c.leak) << c.name << ": " << trend(c.heap);
}

TEST(HeapWatch, SaysHowMuchPerUnit) {
    const std::string finding = trend([](uint64_t n) { return static_cast<int64_t>(n) * 4096; });
    EXPECT_EQ(finding.rfind("the heap grows 4.0 KB per frame (", 0), 0u) << finding;
}

TEST(HeapWatch, NeedsFourSamplesAndAHeapToRead) {
    // The same growth as in the test above is reported with 20 samples but not with 3.
    EXPECT_TRUE(trend([](uint64_t n) { return static_cast<int64_t>(n) * 4096; }, 3).empty());
    EXPECT_TRUE(trend([](uint64_t) { return int64_t{-1}; }).empty());
}

using simhost::entry;
using simhost::heap_survivors;

heap_survivors left(entry e, uint64_t blocks, uint64_t bytes) {
    return {static_cast<uint8_t>(e), blocks, bytes};
}

TEST(ExactLeak, WhatEveryStretchLeftPerUnitOfWork) {
    using stretches = std::vector<std::vector<heap_survivors>>;
    struct Case {
        const char* name;
        stretches s;
        uint64_t units;
        const char* unit;
        const char* finding;
    };
    const std::vector<heap_survivors> load_block = {left(entry::Load, 1, 16)};
    // Totals are divided by the units: 4,096,000 bytes in 1,000 blocks over 1,000 frames is one
    // block of 4.0 KB a frame. With fewer blocks than units the wording turns round: 100 blocks in
    // 1,000 frames is one every 10 frames, of 6,400 / 100 = 64 bytes. One empty stretch is enough
    // to clear the whole run.
    const Case cases[] = {
        {"a block per cycle", stretches(6, load_block), 1, "Load/Dispose cycle",
         "16 bytes in 1 block per Load/Dispose cycle, allocated during Load"},
        {"one cycle left nothing",
         {load_block, load_block, {}, load_block},
         1,
         "Load/Dispose cycle",
         ""},
        {"nothing left", stretches(6), 1, "Load/Dispose cycle", ""},
        {"two entry points",
         {load_block, {left(entry::Load, 1, 16), left(entry::Elapse, 2, 8)}},
         1,
         "Load/Dispose cycle",
         "16 bytes in 1 block per Load/Dispose cycle, allocated during Load, and 8 bytes in 2 "
         "blocks per Load/Dispose cycle, allocated during Elapse"},
        {"a block every frame", stretches(2, {left(entry::Elapse, 1000, 4096000)}), 1000, "frame",
         "4.0 KB in 1 block per frame, allocated during Elapse"},
        {"a block every tenth frame", stretches(2, {left(entry::Elapse, 100, 6400)}), 1000, "frame",
         "64 bytes in 1 block every 10 frames, allocated during Elapse"},
        {"a thread's blocks", stretches(2, {left(static_cast<entry>(0xFF), 1000, 32000)}), 1000,
         "frame", "32 bytes in 1 block per frame, allocated between calls"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::exact_leak(c.s, c.units, c.unit), c.finding) << c.name;
}

} // namespace
