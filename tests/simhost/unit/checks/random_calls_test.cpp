// The values of the random sequence: each part of the range the generator must reach, without a
// dictionary and with one, and the same sequence for the same seed.
#include "tools/simhost/checks/random_calls.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace {

using simhost::dictionary;
using simhost::entry;
using simhost::value_source;

// A value that was never drawn has no key in the map, so callers must look it up with find or
// count, or let at() throw and fail the test.
std::map<int32_t, int> drawn_integers(value_source& v, int n) {
    std::map<int32_t, int> counts;
    for (int i = 0; i < n; ++i)
        ++counts[v.integer()];
    return counts;
}

struct reach_case {
    const char* name;
    std::vector<int32_t> values;
    int at_least; // times each is drawn in 200,000
};

TEST(RandomCalls, IntegersReachEveryPartOfTheRange) {
    // The seed is fixed, so the counts are the same on each run and the thresholds below cannot
    // fail by chance.
    value_source v(1);
    v.told({12, 7, 9, 3, 2});
    const std::map<int32_t, int> counts = drawn_integers(v, 200000);
    std::vector<int32_t> small;
    small.reserve(256);
    for (int32_t i = 0; i < 256; ++i)
        small.push_back(i);
    const reach_case cases[] = {
        {"every small value", small, 50},
        {"small negatives", {-1, -2, -16}, 50},
        {"the spec's counts and designated notches, and one either side", {11, 13, 6, 8, 10}, 50},
        {"powers of two and one either side", {65535, 65536, 65537, -65536, 1 << 30}, 20},
        {"the 32-bit extremes",
         {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
         100},
    };
    for (const reach_case& c : cases) {
        for (const int32_t value : c.values) {
            const auto found = counts.find(value);
            // The test against end() has to come first, because found may not be read when the
            // value was never drawn.
            EXPECT_TRUE(found != counts.end() && found->second >= c.at_least)
                << c.name << ": " << value << " drawn "
                << (found == counts.end() ? 0 : found->second) << " times";
        }
    }
    // Counts distinct values, not draws, because the map has one entry per value. A generator that
    // repeated a few large numbers would not pass.
    std::size_t large = 0;
    for (const auto& [value, count] : counts)
        large += value > 1000000 || value < -1000000 ? 1 : 0;
    EXPECT_GT(large, 10000u) << "values from anywhere in the range";
}

TEST(RandomCalls, TheDictionaryIsDrawnOftenAndOneEitherSide) {
    const dictionary words{{123456, -77}, {5000001}, {98.5f}};
    // Both sources have the same seed, so the dictionary is the one difference between them.
    value_source with(2, &words);
    value_source without(2);
    const std::map<int32_t, int> counts = drawn_integers(with, 100000);
    const std::map<int32_t, int> plain = drawn_integers(without, 100000);
    for (const int32_t v : {123456, -77})
        EXPECT_GT(counts.at(v), 5000) << v;
    // Neighbours of a listed integer come up less often than the integer itself, hence 300 here
    // against 5,000 above.
    for (const int32_t v : {123455, 123457, 5000001})
        EXPECT_GT(counts.at(v), 300) << v;
    EXPECT_EQ(plain.count(123456), 0u);
    int real_hits = 0;
    int near_hits = 0;
    for (int i = 0; i < 100000; ++i) {
        const float r = with.real();
        real_hits += r == 98.5f ? 1 : 0;
        // nextafter gives the adjacent float on each side, 2^-17 away at 98.5, so exact comparison
        // is right here and a tolerance would mix up hits and near hits.
        near_hits += r == std::nextafter(98.5f, 200.0f) || r == std::nextafter(98.5f, 0.0f) ? 1 : 0;
    }
    EXPECT_GT(real_hits, 3000);
    EXPECT_GT(near_hits, 1000);
}

TEST(RandomCalls, RealsReachTheExtremesAndTheOrdinary) {
    value_source v(3);
    int nan = 0;
    int infinite = 0;
    int ordinary = 0;
    int whole = 0;
    for (int i = 0; i < 100000; ++i) {
        const float r = v.real();
        nan += std::isnan(r) ? 1 : 0;
        infinite += std::isinf(r) ? 1 : 0;
        // NaN compares false with everything, so it is counted neither here nor as whole. Whole
        // numbers from 0 to 255 are counted in both.
        ordinary += r >= -300.0f && r <= 300.0f ? 1 : 0;
        whole += r >= 0.0f && r < 256.0f && r == std::floor(r) ? 1 : 0;
    }
    EXPECT_GT(nan, 500);
    EXPECT_GT(infinite, 1000);
    EXPECT_GT(ordinary, 50000);
    EXPECT_GT(whole, 5000);
}

TEST(RandomCalls, TheSequenceCallsEveryEntryPointAndRepeatsForItsSeed) {
    simhost::random_sequence a(7);
    simhost::random_sequence b(7);
    simhost::random_sequence c(8);
    std::set<entry> called;
    std::set<int32_t> optional_values;
    int frames = 0;
    bool differs = false;
    for (int i = 0; i < 20000; ++i) {
        const simhost::call x = a.next();
        const simhost::call y = b.next();
        // Stops at the first mismatch, since two sequences that have parted would fail on almost
        // each later call too.
        ASSERT_TRUE(simhost::same_call(x, y)) << "call " << i + 1;
        // Once a difference is found, c.next() is no longer called; up to then x and the call from
        // c have the same position in their sequences.
        differs = differs || !simhost::same_call(x, c.next());
        called.insert(x.what);
        frames += x.what == entry::Elapse ? 1 : 0;
        // The arguments may be read as BeaconData only when the call is SetBeaconData.
        if (x.what == entry::SetBeaconData) optional_values.insert(x.get<BeaconData>().optional);
    }
    EXPECT_EQ(called.size(), simhost::entry_count);
    EXPECT_GT(frames, 5000);
    EXPECT_TRUE(differs);
    int buried = 0;
    // The set holds each value once, so this counts how many of the 89 values from 10 to 98 turned
    // up at least once.
    for (int32_t v = 10; v <= 98; ++v)
        buried += optional_values.count(v) != 0 ? 1 : 0;
    EXPECT_GT(buried, 40) << "optional values between 10 and 98";
}

} // namespace
