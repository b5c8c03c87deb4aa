// When a check stops for a module too slow to end its calls within the limit: never for one slow
// stretch alone.
#include "tools/simhost/child/pace.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PaceKeeper, TwoSlowStretchesInARowEndTheCheck) {
    constexpr int64_t second = 1000000000;
    constexpr double minute = 60.0 * second;
    struct stretch {
        int64_t spent;
        uint64_t calls;
    };
    struct Case {
        const char* name;
        std::vector<stretch> stretches;
        int ends_at; // the stretch that ends the check, or -1
    };
    const stretch slow{3 * second, 1};   // a call of 3 s: a million more take far too long
    const stretch fast{second, 1000000}; // a microsecond a call
    const Case cases[] = {
        {"a slow first call, then fast ones", {slow, fast, fast, fast}, -1},
        {"slow throughout", {slow, slow, slow}, 1},
        {"slow now and then", {slow, fast, slow, fast, slow}, -1},
        {"fast, then slow for good", {fast, fast, slow, slow}, 3},
    };
    for (const Case& c : cases) {
        simhost::pace_keeper pace;
        int ended = -1;
        for (std::size_t i = 0; i < c.stretches.size() && ended < 0; ++i) {
            if (pace.too_slow(c.stretches[i].spent, c.stretches[i].calls, 1000000, minute))
                ended = static_cast<int>(i);
        }
        EXPECT_EQ(ended, c.ends_at) << c.name;
    }
}

TEST(PaceKeeper, NothingLeftToDoIsNeverTooSlow) {
    simhost::pace_keeper pace;
    EXPECT_FALSE(pace.too_slow(1000000000, 1, 0, 1.0));
    EXPECT_FALSE(pace.too_slow(1000000000, 1, 0, 1.0));
    EXPECT_FALSE(pace.too_slow(1000000000, 0, 10, 1.0));
}

} // namespace
