// The checks' judgements of what they measured: frame times, and handles against the spec.
#include "tools/simhost/checks/runs.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using simhost::channel::outcome;

constexpr int64_t us = 1000;
constexpr int64_t ms = 1000 * us;

std::vector<int64_t> times(std::size_t n, int64_t each) {
    return std::vector<int64_t>(n, each);
}

TEST(FrameTime, TheMedianAndTheWorstFrameDecide) {
    struct Case {
        const char* name;
        std::vector<int64_t> times;
        outcome expected;
        const char* words;
    };
    std::vector<int64_t> one_slow = times(1000, 2 * us);
    one_slow[500] = 150 * ms;
    std::vector<int64_t> just_under = times(1000, 2 * us);
    just_under[10] = 100 * ms;
    const Case cases[] = {
        {"fast", times(1000, 2 * us), outcome::pass, "median 2.0 us, worst 2.0 us"},
        {"a rare slow frame", one_slow, outcome::warn, "a frame took over 100 ms"},
        {"a frame at exactly 100 ms", just_under, outcome::pass, "worst 100.0 ms"},
        {"every frame over a millisecond", times(100, 2 * ms), outcome::warn,
         "more than 1 ms a frame"},
        {"every frame over 100 ms", times(10, 150 * ms), outcome::fail, "too slow for a host"},
    };
    for (const Case& c : cases) {
        const simhost::verdict v = simhost::check_runs::frame_time_verdict(c.times);
        EXPECT_EQ(v.outcome, c.expected) << c.name << ": " << v.reason;
        EXPECT_NE(v.reason.find(c.words), std::string::npos) << c.name << ": " << v.reason;
    }
}

TEST(HandleRange, NamesTheFirstHandleOutsideTheSpec) {
    const VehicleSpec spec = {8, 5, 4, 6, 4};
    struct Case {
        Handles h;
        const char* finding;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, ""},
        {{9, 5, -1, 0}, ""}, // the emergency brake is one past the service notches
        {{10, 0, 0, 0}, "brake 10, outside 0..9"},
        {{-1, 0, 0, 0}, "brake -1, outside 0..9"},
        {{0, 6, 0, 0}, "power 6, outside 0..5"},
        {{0, 0, 2, 0}, "reverser 2, outside -1..1"},
        {{10, 6, 2, 0}, "power 6, outside 0..5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::check_runs::handles_outside(c.h, spec), c.finding);
    const VehicleSpec widest = {2147483647, 1, 1, 1, 1};
    EXPECT_EQ(simhost::check_runs::handles_outside({2147483647, 0, 0, 0}, widest), "");
}

} // namespace
