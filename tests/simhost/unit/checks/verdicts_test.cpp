// The checks' judgements of what they measured: frame times, and handles against the spec.
#include "tools/simhost/checks/runs.hpp"
#include "tools/simhost/os/thread_time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

using simhost::channel::outcome;

// Times are in nanoseconds, so a microsecond is 1,000 and a millisecond 1,000,000.
constexpr int64_t us = 1000;
constexpr int64_t ms = 1000 * us;

std::vector<int64_t> times(std::size_t n, int64_t each) {
    return std::vector<int64_t>(n, each);
}

using simhost::entry;
using simhost::check_runs::timed_entry;

// Reduces the single times to the figures the verdict works with: calls, median, p99, worst and
// stutters. The vector is taken by value so that it can be moved on.
timed_entry elapse(std::vector<int64_t> t) {
    return {entry::Elapse, simhost::channel::figures_of(std::move(t))};
}

TEST(FrameTime, TheMedianThe99thPercentileAndTheWorstCallDecide) {
    struct Case {
        const char* name;
        std::vector<timed_entry> timed;
        simhost::check_runs::frame_limits limits;
        outcome expected;
        const char* words;
    };
    // The first limit is the simulator's frame, held against the p99; the second is the frozen
    // picture, held against the worst call. Both are exceeded only by a longer time: exactly 16 ms
    // or exactly 100 ms does not fail.
    const simhost::check_runs::frame_limits defaults = {16 * ms, 100 * ms};
    std::vector<int64_t> every_1000th = times(20000, 2 * us);
    // Indices 999, 1999 and so on to 19999 make 20 slow frames of 20,000, or 0.1 %, so the p99
    // stays at 2 us and only the worst call shows them.
    for (std::size_t i = 999; i < every_1000th.size(); i += 1000)
        every_1000th[i] = 50 * ms;
    // 20 slow frames of 1,000 are 2 %, enough to lift the p99 to 20 ms, past the frame limit.
    std::vector<int64_t> two_in_100 = times(1000, 2 * us);
    for (std::size_t i = 0; i < 20; ++i)
        two_in_100[i * 50] = 20 * ms;
    // 10 slow frames of 1,000 are exactly 1 %. The 990th time in order is still a fast one, so the
    // p99 stays at 2 us and the slow frames count as stutters.
    std::vector<int64_t> one_in_100 = times(1000, 2 * us);
    for (std::size_t i = 0; i < 10; ++i)
        one_in_100[i * 100] = 20 * ms;
    std::vector<int64_t> one_frozen = times(1000, 2 * us);
    one_frozen[500] = 150 * ms;
    // Exactly at the freeze limit, so the frame is not frozen, but at 100 ms it is still over the
    // 10 ms of a stutter and gives a warning.
    std::vector<int64_t> one_at_freeze = times(1000, 2 * us);
    one_at_freeze[500] = 100 * ms;
    // When several limits are passed, the gravest decides the outcome, and the words show which
    // one spoke. Frames of 16 ms are over 10 ms as well, yet the finding names the median over 1
    // ms, not a stutter. Events between frames are judged too: a frozen DoorOpen fails the check
    // although each frame was fast. Without a frame there is nothing to judge, so the outcome is
    // skip, not pass.
    const Case cases[] = {
        {"fast",
         {elapse(times(1000, 2 * us))},
         defaults,
         outcome::pass,
         "median 2.0 us, p99 2.0 us, worst 2.0 us per Elapse over 1,000 frames"},
        {"every 1000th frame at 50 ms",
         {elapse(every_1000th)},
         defaults,
         outcome::warn,
         "a frame took 50.0 ms (20 of 20,000 frames over 10.0 ms"},
        {"a frame at exactly a stutter",
         {elapse({2 * us, 2 * us, 10 * ms})},
         defaults,
         outcome::pass,
         "worst 10.0 ms"},
        {"every frame over a millisecond",
         {elapse(times(100, 2 * ms))},
         defaults,
         outcome::warn,
         "more than 1 ms a frame: median 2.0 ms"},
        {"every frame at 50 ms, past the simulator's frame",
         {elapse(times(40, 50 * ms))},
         defaults,
         outcome::fail,
         "too slow for a host: Elapse takes longer than the simulator's frame of 16.0 ms "
         "(--frame-limit-ms) in more than 1 call of 100: median 50.0 ms, p99 50.0 ms"},
        {"every frame at exactly the simulator's frame",
         {elapse(times(40, 16 * ms))},
         defaults,
         outcome::warn,
         "more than 1 ms a frame: median 16.0 ms"},
        {"two frames in a hundred past it",
         {elapse(two_in_100)},
         defaults,
         outcome::fail,
         "p99 20.0 ms"},
        {"one in a hundred past it is a stutter",
         {elapse(one_in_100)},
         defaults,
         outcome::warn,
         "a frame took 20.0 ms (10 of 1,000 frames"},
        {"one frame frozen",
         {elapse(one_frozen)},
         defaults,
         outcome::fail,
         "froze the picture: a frame took 150.0 ms, longer than the 100.0 ms a driver sees as a "
         "frozen picture (--freeze-limit-ms): median 2.0 us"},
        {"one frame at exactly a frozen picture",
         {elapse(one_at_freeze)},
         defaults,
         outcome::warn,
         "a frame took 100.0 ms"},
        {"an event frozen",
         {elapse(times(100, 2 * us)),
          {entry::DoorOpen, simhost::channel::figures_of({2 * us, 300 * ms})}},
         defaults,
         outcome::fail,
         "froze the picture: a call of DoorOpen took 300.0 ms"},
        {"limits the user set",
         {elapse(times(100, 2 * ms))},
         {1 * ms, 100 * ms},
         outcome::fail,
         "the simulator's frame of 1.0 ms"},
        {"a frozen picture the user set",
         {elapse(every_1000th)},
         {16 * ms, 40 * ms},
         outcome::fail,
         "froze the picture: a frame took 50.0 ms, longer than the 40.0 ms"},
        {"a slow event between frames",
         {elapse(times(100, 2 * us)),
          {entry::KeyDown, simhost::channel::figures_of(times(5, 3 * ms))}},
         defaults,
         outcome::warn,
         "KeyDown takes more than 1 ms a call: median 3.0 ms"},
        {"no frame", {elapse({})}, defaults, outcome::skip, "not carried out: no frame was timed"},
    };
    for (const Case& c : cases) {
        const simhost::verdict v = simhost::check_runs::frame_time_verdict(c.timed, c.limits);
        EXPECT_EQ(v.outcome, c.expected) << c.name << ": " << v.reason;
        // The words are a part of the reason, chosen to tell which rule gave the outcome; the
        // outcome alone could be right for the wrong cause.
        EXPECT_NE(v.reason.find(c.words), std::string::npos) << c.name << ": " << v.reason;
    }
}

// A call is the module's own time less the time the machine's other work kept it waiting for a
// processor.
TEST(FrameTime, ACallTheMachineKeptWaitingCountsTheRest) {
    using simhost::os::thread_time;
    struct Case {
        const char* name;
        thread_time before, after;
        int64_t own;
    };
    // A known reading with 7 ms of waiting so far. The count is a running total, so what matters
    // is the difference between two readings.
    const thread_time at = {true, 7 * ms};
    // The call lasts 20 ms. Waiting that rises from 7 to 25 ms is 18 ms, which leaves 2 ms of its
    // own. A rise of 43 ms or a fall cannot belong to a call of 20 ms, so such readings are
    // ignored and the call keeps its full time, as it does when either reading is unknown.
    const Case cases[] = {
        {"never kept waiting", at, {true, 7 * ms}, 20 * ms},
        {"kept waiting", at, {true, 25 * ms}, 2 * ms},
        {"kept waiting all along", at, {true, 27 * ms}, 0},
        {"more waiting than the call lasted", at, {true, 50 * ms}, 20 * ms},
        {"waiting that went back", at, {true, 1 * ms}, 20 * ms},
        {"nothing known", {}, {}, 20 * ms},
        {"one reading known", at, {}, 20 * ms},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::os::own_time(20 * ms, c.before, c.after), c.own) << c.name;
}

// The bins the child counts call times in give the figures within an eighth of their value.
TEST(FrameTime, FiguresFromTheChildsBucketsAreNearTheExactOnes) {
    // The runs cover equal times, times of a few nanoseconds, and a spread from 100 ns to 80 ms
    // with a wide gap in the middle.
    const std::vector<std::vector<int64_t>> runs = {
        times(1000, 2 * us),
        {1, 2, 3, 4, 5, 6, 7},
        {100, 200, 300, 400, 5 * ms, 6 * ms, 7 * ms, 80 * ms},
    };
    for (const std::vector<int64_t>& run : runs) {
        // make_unique value-initialises the table and keeps it off the stack. The 3 passed to add
        // has to be the 3 passed to figures_of, or other bins would be read.
        auto buckets = std::make_unique<simhost::channel::call_times>();
        for (const int64_t t : run)
            buckets->add(3, t);
        const simhost::channel::time_figures exact = simhost::channel::figures_of(run);
        const simhost::channel::time_figures counted = simhost::channel::figures_of(*buckets, 3);
        // Calls, worst and stutters must match exactly; only the two ranked figures may be off by
        // the width of a bin.
        EXPECT_EQ(counted.calls, exact.calls);
        EXPECT_EQ(counted.worst, exact.worst);
        EXPECT_EQ(counted.stutters, exact.stutters);
        for (const auto& [a, b] :
             {std::pair{counted.median, exact.median}, std::pair{counted.p99, exact.p99}}) {
            // The added 1 makes up for the integer division: b / 8 is 0 for the run of 1 to 7 ns.
            // For 2,000 ns the margin is 251.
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
    // With two calls the median ranks at the first, so it may be a bin's middle, while the p99
    // ranks at the second and last and must be 55,600 exactly.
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
            // For the median of 1,000 ns this allows 125 ns either way.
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
    // Handles are given as brake, power, reverser and constant speed; with 8 service notches the
    // brake may go from 0 to 9, and both ends are inside. In the last case three handles are out
    // and power is named, so power is looked at before the brake and the reverser.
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
    // One past 2147483647 does not fit in 32 bits. A limit that wrapped round would be negative
    // and put each brake notch outside, so this handle has to be accepted.
    const VehicleSpec widest = {2147483647, 1, 1, 1, 1};
    EXPECT_EQ(simhost::check_runs::handles_outside({2147483647, 0, 0, 0}, widest), "");
}

TEST(ElementsUsed, TheHighestElementOfEachArrayAndHowItWasUsed) {
    using use = simhost::host_arrays::use;
    const use none;
    // The second number is the highest element, the one the note prints.
    const use at22{0, 22};
    const use at30{30, 30};
    struct Case {
        // In both arrays the first item is what was read and the second what was written.
        use panel[2];
        use sound[2];
        const char* note;
    };
    // The higher of the two elements is named, with how that element was used. In the third case
    // panel[30] was read and panel[22] written, so the note says just "read" for 30.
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

namespace {

using simhost::channel::slow_call;
using simhost::channel::slow_calls;

constexpr auto frame = static_cast<uint32_t>(simhost::entry::Elapse);
constexpr auto key = static_cast<uint32_t>(simhost::entry::KeyDown);
constexpr auto load = static_cast<uint32_t>(simhost::entry::Load);

// Builds the list as the first run would hand it on, with frame and call counts that stay the same
// in each case. The calls must be in rising order and fit into the fixed array, because the loop
// does not check for its end.
slow_calls first_run(const std::vector<slow_call>& listed, bool cut = false) {
    slow_calls first{};
    first.frames = 100;
    first.calls = 200;
    first.runs = 1;
    for (const slow_call& c : listed)
        first.at[first.count++] = c;
    first.cut = cut ? 1 : 0;
    return first;
}

} // namespace

// A call counts as slow only when the next run of the same calls found it slow too; slow in that
// run alone, it is the machine's and left out.
TEST(FrameTime, ASlowCallCountsOnlyWhereBothRunsFoundItSlow) {
    struct Case {
        const char* name;
        slow_calls first;
        std::vector<slow_call> second;
        std::vector<slow_call> counted;
        uint64_t left_out;
    };
    const slow_call fast = {5, frame, 2 * us};
    // Calls match by number and entry point together, and a call slow in both runs gets the lesser
    // time, so 30 and 50 ms give 30. In the cut list, call 7 lies before the last listed call, 9,
    // so its absence means the first run found it fast, and it is left out. Call 12 lies past 9,
    // where the list says nothing, so its 40 ms stand.
    const Case cases[] = {
        {"slow in both: the lesser time",
         first_run({{5, frame, 30 * ms}}),
         {{4, frame, 2 * us}, {5, frame, 50 * ms}},
         {{4, frame, 2 * us}, {5, frame, 30 * ms}},
         0},
        {"slow in the first run only: the second's time",
         first_run({{5, frame, 30 * ms}}),
         {fast},
         {fast},
         0},
        {"slow in the second run only: left out",
         first_run({{5, frame, 30 * ms}}),
         {{3, frame, 40 * ms}, {5, frame, 12 * ms}},
         {{5, frame, 12 * ms}},
         1},
        {"an event between frames, slow in both",
         first_run({{7, key, 20 * ms}}),
         {{7, key, 25 * ms}, {8, frame, 11 * ms}},
         {{7, key, 20 * ms}},
         1},
        {"the same number, another entry point: not the same call",
         first_run({{7, key, 20 * ms}}),
         {{7, frame, 25 * ms}},
         {},
         1},
        {"at the limit is not slow",
         first_run({}),
         {{9, frame, 10 * ms}},
         {{9, frame, 10 * ms}},
         0},
        {"the start's calls are not judged: never left out",
         first_run({}),
         {{1, load, 40 * ms}, {2, frame, 2 * us}},
         {{1, load, 40 * ms}, {2, frame, 2 * us}},
         0},
        {"past the last listed call of a cut list: as the second run timed it",
         first_run({{5, frame, 30 * ms}, {9, frame, 30 * ms}}, true),
         {{7, frame, 40 * ms}, {12, frame, 40 * ms}},
         {{12, frame, 40 * ms}},
         1},
    };
    for (const Case& c : cases) {
        const simhost::check_runs::confirmation confirmed =
            simhost::check_runs::confirm_calls(c.first, c.second, 10 * ms);
        const std::vector<slow_call>& got = confirmed.counted;
        EXPECT_EQ(confirmed.left_out, c.left_out) << c.name;
        // The loop indexes both lists by got.size(), so unequal sizes must end the test here.
        ASSERT_EQ(got.size(), c.counted.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].call, c.counted[i].call) << c.name;
            EXPECT_EQ(got[i].entry, c.counted[i].entry) << c.name;
            EXPECT_EQ(got[i].ns, c.counted[i].ns) << c.name;
        }
    }
}

// Each confirming run hands on the calls still slow, with the runs that found them and the calls
// left out so far; it is settled only when it found slow exactly the calls listed, and nothing
// else as far as the list speaks.
TEST(FrameTime, EachRunListsTheCallsStillSlowForTheNext) {
    struct Case {
        const char* name;
        slow_calls listed;
        std::vector<slow_call> run;
        std::vector<uint32_t> still; // the calls listed for the next run
        uint32_t left_out;           // so far
        bool settled;
    };
    // Stands for a later round: two runs have agreed on calls 5 and 9, and three calls were left
    // out on the way.
    slow_calls twice = first_run({{5, frame, 30 * ms}, {9, frame, 30 * ms}});
    twice.runs = 2;
    twice.left_out = 3;
    // Left-out calls add up over the rounds, so the third case stays at 3: call 9 was dropped from
    // the list because it was fast this time, which is not the same as being left out. In the cut
    // list, call 12 lies past the end and joins the list for the next run without preventing it
    // from being settled.
    const Case cases[] = {
        {"the same calls slow, nothing else: settled",
         first_run({{5, frame, 30 * ms}}),
         {{4, frame, 2 * us}, {5, frame, 20 * ms}},
         {5},
         0,
         true},
        {"another call slow too: not settled",
         first_run({{5, frame, 30 * ms}}),
         {{4, frame, 20 * ms}, {5, frame, 20 * ms}},
         {5},
         1,
         false},
        {"a listed call fast this time: dropped, not settled",
         twice,
         {{5, frame, 20 * ms}, {9, frame, 2 * us}},
         {5},
         3,
         false},
        {"a cut list: calls past it listed now, settled by the calls it holds",
         first_run({{5, frame, 30 * ms}}, true),
         {{5, frame, 20 * ms}, {12, frame, 40 * ms}},
         {5, 12},
         0,
         true},
    };
    for (const Case& c : cases) {
        const slow_calls next = simhost::check_runs::confirm_calls(c.listed, c.run, 10 * ms).next;
        EXPECT_EQ(next.runs, c.listed.runs + 1) << c.name;
        EXPECT_EQ(next.frames, c.listed.frames) << c.name;
        EXPECT_EQ(next.left_out, c.left_out) << c.name;
        EXPECT_EQ(next.settled != 0, c.settled) << c.name;
        ASSERT_EQ(next.count, c.still.size()) << c.name;
        for (std::size_t i = 0; i < c.still.size(); ++i)
            EXPECT_EQ(next.at[i].call, c.still[i]) << c.name;
        // The least time of the runs so far.
        if (next.count > 0 && next.at[0].call == 5) {
            // The list held 30 ms and this run took 20 ms, so the lesser time is handed on.
            EXPECT_EQ(next.at[0].ns, 20 * ms) << c.name;
        }
    }
}

// The first run lists the slow calls of the frames and their events, the start's and Dispose's
// left out, as many as the seal holds; a list that could not hold them all says it was cut.
TEST(FrameTime, TheFirstRunListsItsSlowCallsAsFarAsTheSealHolds) {
    constexpr auto dispose = static_cast<uint32_t>(simhost::entry::Dispose);
    // The Load is the slowest of the three but belongs to the start, so only calls 6 and 9 may be
    // listed.
    std::vector<slow_call> kept = {{1, load, 50 * ms}, {6, frame, 20 * ms}, {9, key, 30 * ms}};
    // The second argument is the number of calls that were slow in all, which may be more than the
    // vector holds; then come the frames and the calls of the run.
    slow_calls few = simhost::check_runs::first_slow_calls(kept, kept.size(), 40, 90);
    EXPECT_EQ(few.frames, 40u);
    EXPECT_EQ(few.calls, 90u);
    ASSERT_EQ(few.count, 2u);
    EXPECT_EQ(few.at[0].call, 6u);
    EXPECT_EQ(few.at[1].call, 9u);
    EXPECT_EQ(few.cut, 0u);
    EXPECT_EQ(few.runs, 1u);

    std::vector<slow_call> many;
    // One call more than the list can hold, so that the last one is turned away and the list is
    // marked as cut.
    for (uint32_t i = 0; i < simhost::channel::slow_calls_kept + 1; ++i)
        many.push_back({10 + i, frame, 20 * ms});
    const slow_calls cut = simhost::check_runs::first_slow_calls(many, many.size(), 200, 400);
    EXPECT_EQ(cut.count, simhost::channel::slow_calls_kept);
    EXPECT_EQ(cut.cut, 1u);
    // As many slow frames as the list holds, then a slow Dispose: every one listed.
    many.back() = {500, dispose, 20 * ms};
    // The Dispose is passed over before the list's room is considered, so a full list alone does
    // not count as cut.
    EXPECT_EQ(simhost::check_runs::first_slow_calls(many, many.size(), 200, 400).cut, 0u);
    // More were slow than the session kept.
    EXPECT_EQ(simhost::check_runs::first_slow_calls(kept, 10, 40, 90).cut, 1u);
}
