// The decimation of a drive's series for a page: however long the drive, a track keeps at most
// bucket_capacity buckets, and no spike of one frame, no step and no finding is lost on the way.
#include "tools/simhost/report/html/decimation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

using simhost::bucket_capacity;

// Every series here is fed at 20 ms a frame, so a million frames span 20,000,000 ms, far more
// samples than a track may keep buckets for.
constexpr int64_t step_ms = 20;

// The bucket of a track that holds time t.
template <class Track> const auto& bucket_holding(const Track& track, int64_t t) {
    // The index is the number of whole widths between the axis origin and t: with origin 0 and
    // width 40, t = 100 falls in bucket 2. A t before the origin would not give a usable index,
    // and at() throws when t lies past the last bucket, so a test that asks for a time not covered
    // fails instead of reading outside the buckets.
    const auto index = static_cast<std::size_t>((t - track.axis().origin()) / track.axis().width());
    return track.buckets().at(index);
}

TEST(RealTrack, ASpikeOfOneFrameSurvivesAMillionFrames) {
    struct Case {
        const char* name;
        int64_t frames;
        int64_t spike; // the frame that is 120 km/h, and the one after it that is -5
    };
    // The places are chosen where merging could slip: at the very start, in the middle, and at
    // 999998 so that the -5 is the last sample of all. The others use an odd count, and 1,048,576
    // frames with the spike exactly halfway, at frame 524288.
    const Case cases[] = {
        {"first frame", 1000000, 0},
        {"middle", 1000000, 500000},
        {"last frames", 1000000, 999998},
        {"odd count, odd place", 777777, 123457},
        {"just past a doubling", 1 << 20, 1 << 19},
    };
    for (const Case& c : cases) {
        simhost::real_track speed;
        for (int64_t f = 0; f < c.frames; ++f) {
            // For the middle case this gives 120 at frame 500000, -5 at frame 500001 and 30
            // everywhere else, so each extreme rests on a single sample.
            const double v = f == c.spike ? 120.0 : f == c.spike + 1 ? -5.0 : 30.0;
            speed.add(1000 + f * step_ms, v);
        }
        ASSERT_LE(speed.buckets().size(), bucket_capacity) << c.name;
        const auto range = speed.range();
        ASSERT_TRUE(range) << c.name;
        EXPECT_EQ(range->first, -5.0) << c.name;
        EXPECT_EQ(range->second, 120.0) << c.name;
        // The same formula as in the feeding loop: frame 500000 lies at 1000 + 10,000,000 =
        // 10,001,000 ms.
        const int64_t t = 1000 + c.spike * step_ms;
        // Only the high is looked up in this bucket. The -5 comes one frame later and may fall in
        // the next bucket, so it is checked through the range of the whole track instead.
        const simhost::real_bucket& b = bucket_holding(speed, t);
        EXPECT_EQ(b.high, 120.0) << c.name;
        EXPECT_EQ(b.t_high, t) << c.name;
        // The samples of all buckets must add up to the frames fed, which shows that merging
        // buckets neither drops a sample nor counts one twice.
        uint64_t samples = 0;
        for (const simhost::real_bucket& each : speed.buckets())
            samples += each.samples;
        EXPECT_EQ(samples, static_cast<uint64_t>(c.frames)) << c.name;
    }
}

// The value of each frame is its own number, so the series rises strictly and a first or last
// taken from the wrong side of a merge shows at once.
TEST(RealTrack, KeepsEachBucketsFirstAndLastInOrder) {
    simhost::real_track location;
    for (int64_t f = 0; f < 100000; ++f)
        location.add(f * step_ms, static_cast<double>(f));
    // The first sample is at time 0 and the comparison below is strict, so the start value has to
    // be below 0.
    int64_t previous_last = -1;
    for (const simhost::real_bucket& b : location.buckets()) {
        // A bucket without samples has no first or last to compare, and leaving it out keeps
        // previous_last at the last bucket that had some.
        if (b.samples == 0) continue;
        EXPECT_LE(b.t_first, b.t_last);
        EXPECT_EQ(b.first, b.low); // rising: the first is the lowest
        EXPECT_EQ(b.last, b.high); // and the last the highest
        // Strictly greater: two neighbouring buckets may not share a time or overlap.
        EXPECT_GT(b.t_first, previous_last);
        previous_last = b.t_last;
    }
    // The end of the drive must be in the last bucket, so that bucket has to hold frame 99999 and
    // not be an empty one kept in reserve.
    EXPECT_EQ(location.buckets().back().last, 99999.0);
}

TEST(RealTrack, ValuesNotFiniteAreCountedNotDrawn) {
    simhost::real_track speed;
    speed.add(0, 10.0);
    speed.add(20, std::numeric_limits<double>::quiet_NaN());
    speed.add(40, std::numeric_limits<double>::infinity());
    speed.add(60, 12.0);
    // The NaN and the infinity count alike. Neither may reach the range, where an infinity would
    // become the high and leave no usable scale, so 10 and 12 remain as the ends.
    EXPECT_EQ(speed.not_finite(), 2u);
    ASSERT_TRUE(speed.range());
    EXPECT_EQ(*speed.range(), (std::pair{10.0, 12.0}));
}

TEST(RealTrack, ATimeSetBackwardsIsDrawnAtTheLatestTime) {
    simhost::real_track speed;
    speed.add(5000, 1.0);
    speed.add(100, 2.0); // a `state time` line set the clock back
    // The axis never runs back: the sample given at 100 is placed at 5000, so that one bucket
    // holds both samples.
    EXPECT_EQ(speed.axis().latest(), 5000);
    EXPECT_EQ(bucket_holding(speed, 5000).samples, 2u);
}

// Every value an integer series took, as the buckets keep it: exact changes and dense ranges.
bool took(const simhost::step_track& track, int32_t value) {
    // The value the series began with is held apart from the changes, so it must be asked for
    // first. An initial value that is not set equals no number.
    if (track.initial() == value) return true;
    for (const simhost::step_bucket& b : track.buckets()) {
        if (b.count == 0) continue;
        // A dense bucket answers by its range alone, so a value that merely lies between its ends
        // counts as taken: with 0 to 9, a 5 would be found too. The tests therefore ask for absent
        // values outside the range.
        if (b.dense()) {
            if (b.low && b.high && *b.low <= value && value <= *b.high) return true;
            continue;
        }
        // Only the first count entries of changes are meaningful, and only in a bucket that is not
        // dense.
        for (uint32_t i = 0; i < b.count; ++i)
            if (b.changes[i].value == value) return true;
    }
    return false;
}

TEST(StepTrack, EveryStepAndEveryOneFrameSpikeIsKept) {
    struct Case {
        const char* name;
        int64_t frames;
        int64_t spike;
        int64_t toggle_every; // 0: no other change; 1: a change every frame
        int32_t spike_value;
    };
    const Case cases[] = {
        {"quiet series", 1000000, 777777, 0, -1},
        {"spike at the first frame", 1000000, 0, 0, -1},
        {"changes every frame, a spike down", 1000000, 424242, 1, -1},
        {"changes every frame, a spike up", 1000000, 424243, 1, 9},
        {"changes every few frames", 600000, 300001, 7, 9},
    };
    for (const Case& c : cases) {
        simhost::step_track reverser;
        for (int64_t f = 0; f < c.frames; ++f) {
            // The test for 0 comes first and so guards the division. With 7, frames 0 to 6 give 0,
            // frames 7 to 13 give 1, and so on; with 1 the value alternates each frame.
            int32_t v = c.toggle_every > 0 && (f / c.toggle_every) % 2 == 1 ? 1 : 0;
            // The spike replaces the toggled value: 424242 is even and would have been 0, 424243
            // is odd and would have been 1.
            if (f == c.spike) v = c.spike_value;
            reverser.add(f * step_ms, v);
        }
        ASSERT_LE(reverser.buckets().size(), bucket_capacity) << c.name;
        EXPECT_TRUE(took(reverser, c.spike_value)) << c.name;
        EXPECT_TRUE(took(reverser, 0)) << c.name;
        EXPECT_EQ(took(reverser, 1), c.toggle_every > 0) << c.name;
        // One step beyond the spike, -2 or 10, must not be found, or the ranges of dense buckets
        // would be wider than the values fed.
        EXPECT_FALSE(took(reverser, c.spike_value < 0 ? -2 : 10)) << c.name;
        ASSERT_TRUE(reverser.range()) << c.name;
        // The range covers the first value as well as the changes: a spike of -1 on a toggling
        // series gives -1 to 1, a spike of 9 gives 0 to 9.
        EXPECT_EQ(reverser.range()->first, std::min(c.spike_value, 0)) << c.name;
        EXPECT_EQ(reverser.range()->second, std::max(c.spike_value, c.toggle_every > 0 ? 1 : 0))
            << c.name;
    }
}

TEST(StepTrack, FewChangesAreKeptExactlyWithTheirTimes) {
    simhost::step_track brake;
    // Changes that begin in buckets of their own and end in one, and one that begins together.
    const int64_t changes[][2] = {{0, 0},      {1000, 2},    {3000, 0},    {100000, 5},
                                  {100020, 0}, {9000000, 8}, {19999980, 3}};
    int32_t value = 0;
    std::size_t next = 0;
    // The changes must be in rising order and on multiples of 20, since next moves on only when a
    // frame hits its time exactly; one missed time would hold back all those after it. The last,
    // 19999980, is the last frame.
    for (int64_t t = 0; t < 20000000; t += step_ms) {
        if (next < std::size(changes) && changes[next][0] == t)
            value = static_cast<int32_t>(changes[next++][1]);
        brake.add(t, value);
    }
    std::vector<std::pair<int64_t, int32_t>> kept;
    for (const simhost::step_bucket& b : brake.buckets()) {
        ASSERT_FALSE(b.dense());
        for (uint32_t i = 0; i < b.count; ++i)
            kept.emplace_back(b.changes[i].t, *b.changes[i].value);
    }
    // The 0 at time 0 is absent because the first value is the initial one and not a change. The
    // five and the zero at 100000 and 100020 must both remain, each with its own time.
    const std::vector<std::pair<int64_t, int32_t>> expected = {
        {1000, 2}, {3000, 0}, {100000, 5}, {100020, 0}, {9000000, 8}, {19999980, 3}};
    EXPECT_EQ(kept, expected);
}

TEST(StepTrack, AHandleNotYetToldHasNoValue) {
    simhost::step_track power;
    power.add(0, std::nullopt);
    power.add(20, 3);
    power.add(40, std::nullopt); // a Load: the driver's handles are forgotten
    EXPECT_EQ(power.initial(), std::nullopt);
    // Frames without a value do not take part in the range, so it is 3 to 3.
    ASSERT_EQ(power.range(), (std::pair{3, 3}));
    const simhost::step_bucket& told = bucket_holding(power, 20);
    ASSERT_EQ(told.count, 1u);
    EXPECT_EQ(told.changes[0].value, 3);
    // Losing the value is a change in its own right, kept as an entry that holds no number.
    EXPECT_EQ(bucket_holding(power, 40).changes[0].value, std::nullopt);
}

TEST(MarkerTrack, AFindingIsNeverHiddenAmongOrdinaryMarkers) {
    struct Case {
        const char* name;
        int64_t markers;
        int64_t finding; // the marker that is a finding
    };
    const Case cases[] = {
        {"among many", 200000, 123456},
        {"the first", 200000, 0},
        {"the last", 200000, 199999},
    };
    for (const Case& c : cases) {
        simhost::marker_track expect;
        for (int64_t m = 0; m < c.markers; ++m) {
            const bool finding = m == c.finding;
            expect.add(m * step_ms, finding ? "a.scn:9: expect reverser 0: got 1" : "held",
                       finding ? "x a.scn:9" : "", finding);
        }
        ASSERT_LE(expect.buckets().size(), bucket_capacity) << c.name;
        EXPECT_EQ(expect.count(), static_cast<uint64_t>(c.markers)) << c.name;
        // The label of the finding must stand in front wherever it came among the ordinary "held"
        // markers, and it must supply the short label too, which those markers leave empty.
        const simhost::marker_bucket& b = bucket_holding(expect, c.finding * step_ms);
        EXPECT_EQ(b.findings, 1u) << c.name;
        ASSERT_FALSE(b.labels.empty()) << c.name;
        EXPECT_EQ(b.labels.front(), "a.scn:9: expect reverser 0: got 1") << c.name;
        EXPECT_EQ(b.short_label, "x a.scn:9") << c.name;
        EXPECT_LE(b.labels.size(), simhost::marker_bucket::kept_labels) << c.name;
        // Labels are capped in each bucket but findings are counted, and merging must not count
        // the one finding twice.
        uint64_t findings = 0;
        for (const simhost::marker_bucket& each : expect.buckets())
            findings += each.findings;
        EXPECT_EQ(findings, 1u) << c.name;
    }
}

} // namespace
