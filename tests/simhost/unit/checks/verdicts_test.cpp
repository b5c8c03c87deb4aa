// The checks' judgements of what they measured: frame times, and handles against the spec.
#include "tools/simhost/checks/runs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

using simhost::channel::outcome;

constexpr int64_t us = 1000;
constexpr int64_t ms = 1000 * us;

std::vector<int64_t> times(std::size_t n, int64_t each) {
    return std::vector<int64_t>(n, each);
}

using simhost::entry;
using simhost::check_runs::timed_entry;

timed_entry elapse(std::vector<int64_t> t) {
    return {entry::Elapse, simhost::channel::figures_of(std::move(t))};
}

TEST(FrameTime, TheMedianThe99thPercentileAndTheWorstCallDecide) {
    struct Case {
        const char* name;
        std::vector<timed_entry> timed;
        int64_t limit;
        outcome expected;
        const char* words;
    };
    std::vector<int64_t> every_1000th = times(20000, 2 * us);
    for (std::size_t i = 999; i < every_1000th.size(); i += 1000)
        every_1000th[i] = 50 * ms;
    std::vector<int64_t> two_in_100 = times(1000, 2 * us);
    for (std::size_t i = 0; i < 20; ++i)
        two_in_100[i * 50] = 150 * ms;
    std::vector<int64_t> one_in_100 = times(1000, 2 * us);
    for (std::size_t i = 0; i < 10; ++i)
        one_in_100[i * 100] = 150 * ms;
    const Case cases[] = {
        {"fast",
         {elapse(times(1000, 2 * us))},
         100 * ms,
         outcome::pass,
         "median 2.0 us, p99 2.0 us, worst 2.0 us per Elapse over 1,000 frames"},
        {"every 1000th frame at 50 ms",
         {elapse(every_1000th)},
         100 * ms,
         outcome::warn,
         "a frame took 50.0 ms (20 of 20,000 frames over 10.0 ms"},
        {"a frame at exactly a stutter",
         {elapse({2 * us, 2 * us, 10 * ms})},
         100 * ms,
         outcome::pass,
         "worst 10.0 ms"},
        {"every frame over a millisecond",
         {elapse(times(100, 2 * ms))},
         100 * ms,
         outcome::warn,
         "more than 1 ms a frame: median 2.0 ms"},
        {"every frame at 50 ms",
         {elapse(times(40, 50 * ms))},
         100 * ms,
         outcome::warn,
         "more than 1 ms a frame: median 50.0 ms, p99 50.0 ms"},
        {"every frame over the limit",
         {elapse(times(10, 150 * ms))},
         100 * ms,
         outcome::fail,
         "too slow for a host: Elapse takes longer than the limit of 100.0 ms"},
        {"two frames in a hundred over it",
         {elapse(two_in_100)},
         100 * ms,
         outcome::fail,
         "p99 150.0 ms"},
        {"one in a hundred over it is a stutter",
         {elapse(one_in_100)},
         100 * ms,
         outcome::warn,
         "a frame took 150.0 ms (10 of 1,000 frames"},
        {"a limit the user set",
         {elapse(times(100, 2 * ms))},
         1 * ms,
         outcome::fail,
         "the limit of 1.0 ms"},
        {"a slow event between frames",
         {elapse(times(100, 2 * us)),
          {entry::KeyDown, simhost::channel::figures_of(times(5, 3 * ms))}},
         100 * ms,
         outcome::warn,
         "KeyDown takes more than 1 ms a call: median 3.0 ms"},
        {"no frame", {elapse({})}, 100 * ms, outcome::skip, "no frame was timed"},
    };
    for (const Case& c : cases) {
        const simhost::verdict v = simhost::check_runs::frame_time_verdict(c.timed, c.limit);
        EXPECT_EQ(v.outcome, c.expected) << c.name << ": " << v.reason;
        EXPECT_NE(v.reason.find(c.words), std::string::npos) << c.name << ": " << v.reason;
    }
}

// The bins the child counts call times in give the figures within an eighth of their value.
TEST(FrameTime, FiguresFromTheChildsBucketsAreNearTheExactOnes) {
    const std::vector<std::vector<int64_t>> runs = {
        times(1000, 2 * us),
        {1, 2, 3, 4, 5, 6, 7},
        {100, 200, 300, 400, 5 * ms, 6 * ms, 7 * ms, 80 * ms},
    };
    for (const std::vector<int64_t>& run : runs) {
        auto buckets = std::make_unique<simhost::channel::call_times>();
        for (const int64_t t : run)
            buckets->add(3, t);
        const simhost::channel::time_figures exact = simhost::channel::figures_of(run);
        const simhost::channel::time_figures counted = simhost::channel::figures_of(*buckets, 3);
        EXPECT_EQ(counted.calls, exact.calls);
        EXPECT_EQ(counted.worst, exact.worst);
        EXPECT_EQ(counted.stutters, exact.stutters);
        for (const auto& [a, b] :
             {std::pair{counted.median, exact.median}, std::pair{counted.p99, exact.p99}}) {
            EXPECT_LE(std::abs(a - b), b / 8 + 1) << a << " against " << b;
        }
    }
}

// A figure whose rank is the last call's is that call's time, not its bin's middle: of one call,
// the median and the p99 are the worst; of two, the p99 is.
TEST(FrameTime, AFigureRankedAtTheLastCallIsTheWorstExactly) {
    struct Case {
        std::vector<int64_t> run;
        int64_t median; // exact, or within an eighth where it is a bin's middle
        int64_t p99;    // exact
    };
    const Case cases[] = {
        {{55600}, 55600, 55600},
        {{1000, 55600}, 1000, 55600},
    };
    for (const Case& c : cases) {
        auto buckets = std::make_unique<simhost::channel::call_times>();
        for (const int64_t t : c.run)
            buckets->add(3, t);
        const simhost::channel::time_figures f = simhost::channel::figures_of(*buckets, 3);
        EXPECT_EQ(f.worst, 55600);
        EXPECT_EQ(f.p99, c.p99);
        if (c.run.size() == 1) {
            EXPECT_EQ(f.median, c.median);
        } else {
            EXPECT_LE(std::abs(f.median - c.median), c.median / 8);
        }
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

TEST(ElementsUsed, TheHighestElementOfEachArrayAndHowItWasUsed) {
    using use = simhost::host_arrays::use;
    const use none;
    const use at22{0, 22};
    const use at30{30, 30};
    struct Case {
        use panel[2];
        use sound[2];
        const char* note;
    };
    const Case cases[] = {
        {{none, at22},
         {none, none},
         "the highest elements Elapse uses: panel[22] (written), sound none"},
        {{at22, at22},
         {at30, none},
         "the highest elements Elapse uses: panel[22] (read and written), sound[30] (read)"},
        {{at30, at22},
         {none, none},
         "the highest elements Elapse uses: panel[30] (read), sound none"},
        {{none, none}, {none, none}, "the highest elements Elapse uses: panel none, sound none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::check_runs::elements_used(c.panel, c.sound), c.note);
}

} // namespace
