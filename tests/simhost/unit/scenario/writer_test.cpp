// Recorded calls written as a scenario and read back as a drive reads them: the same calls, bit for
// bit, whatever the arguments.
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/scenario/writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using simhost::call;
using simhost::entry;

// The one NaN that a scenario's text can give back. Tests that expect an exact round trip use it
// in place of NaNs with other bits.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();
constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t int_min = std::numeric_limits<int32_t>::min();
constexpr int32_t int_max = std::numeric_limits<int32_t>::max();

// A frame at rest at location 0 unless told otherwise. The braces zero the remaining readings, so
// a case varies only what it sets.
call frame_at(int32_t time, float speed = 0.0f, double location = 0.0) {
    VehicleState s{};
    s.time = time;
    s.speed = speed;
    s.location = location;
    return call::with(entry::Elapse, s);
}

// The calls a drive of `text` makes, less the Dispose it ends with.
std::vector<call> replayed(const std::string& text) {
    simhost::parse_result parsed = simhost::parse_scenario(text, "t.scn");
    EXPECT_TRUE(parsed.parsed) << parsed.error << "\n" << text;
    // A text that does not parse is reported above. The empty result then fails the caller's size
    // check too, and the missing scenario is not dereferenced.
    if (!parsed.parsed) return {};
    std::vector<call> calls = simhost::planned_calls({std::move(*parsed.parsed)});
    EXPECT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().what, entry::Dispose);
    calls.pop_back();
    return calls;
}

// The assertion on the sizes leaves only this helper, so the caller goes on with its next case.
// The entry point is compared apart from the whole call, to tell a wrong call from a wrong
// argument. Calls are numbered from 1 in the messages.
void expect_same_calls(const std::vector<call>& want, const std::vector<call>& got,
                       const char* name) {
    ASSERT_EQ(want.size(), got.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].what, got[i].what) << name << ", call " << i + 1;
        EXPECT_TRUE(simhost::same_call(want[i], got[i])) << name << ", call " << i + 1;
    }
}

struct round_trip_case {
    const char* name;
    std::vector<call> calls;
};

std::vector<round_trip_case> round_trip_cases() {
    std::vector<round_trip_case> cases;
    std::vector<call> ordinary;
    // Walks the entry points by number, so one added to the enum and counted in entry_count is
    // covered without a change here.
    for (std::size_t e = 0; e < simhost::entry_count; ++e)
        ordinary.push_back(simhost::ordinary_call(static_cast<entry>(e)));
    cases.push_back({"every entry point with ordinary arguments", ordinary});

    // A frame line takes no negative step, so going from 20 back to 10 needs another form, such as
    // a state line for the time. The largest int32 followed by the smallest is one step on a
    // wrapping clock, where a plain int32 subtraction would overflow. The last pair is 9 apart in
    // the same way: 5 to the largest value, 1 over the edge and 3 more.
    cases.push_back(
        {"a clock that jumps back, stands still and wraps",
         {frame_at(20), frame_at(10), frame_at(10), frame_at(int_max), frame_at(int_min),
          frame_at(-1), frame_at(0), frame_at(int_max - 5), frame_at(int_min + 3)}});
    // These are values for which == is not enough: NaN differs from itself, and -0.0 equals 0.0
    // though its sign bit must survive. The last two frames share a speed, so a value that stays
    // the same is covered as well.
    cases.push_back({"NaN, infinite, negative zero, subnormal and huge speeds",
                     {frame_at(20, nan_f), frame_at(40, inf_f), frame_at(60, -inf_f),
                      frame_at(80, -0.0f), frame_at(100, std::numeric_limits<float>::denorm_min()),
                      frame_at(120, std::numeric_limits<float>::max()), frame_at(140, 0.1f),
                      frame_at(160, 0.1f)}});
    cases.push_back({"locations the clock would not reach",
                     {frame_at(20, 0.0f, nan_d), frame_at(40, 0.0f, -1e300),
                      frame_at(60, 3.0f, std::numeric_limits<double>::infinity()),
                      frame_at(80, 3.0f, 0.1), frame_at(100, 3.0f, 0.1)}});

    std::vector<call> readings;
    // The vector grows by one frame each round, so its size gives the times 20, 40 and so on. The
    // readings derived from the value differ in sign and size, and the fourth value brings them
    // back to zero after the infinite ones, which the writer has to state and not leave as they
    // were.
    for (const float value : {1.5f, nan_f, -inf_f, 0.0f, 1e-45f}) {
        VehicleState s{};
        s.time = 20 * static_cast<int32_t>(readings.size() + 1);
        s.bc_pressure = value;
        s.mr_pressure = -value;
        s.er_pressure = 2 * value;
        s.bp_pressure = value;
        s.sap_pressure = 0.0f;
        s.current = value - 1.0f;
        readings.push_back(call::with(entry::Elapse, s));
    }
    cases.push_back({"readings set, kept and cleared", readings});

    std::vector<call> pointers;
    // The two low bits stand for the two null pointers. The order sets the first, adds the second,
    // drops the first, clears both and then sets the second alone, so each is seen to change with
    // and without the other.
    for (const int flags : {0, 1, 3, 2, 0, 2}) {
        call c = frame_at(20 * static_cast<int32_t>(pointers.size() + 1));
        c.flags = static_cast<uint8_t>(flags);
        pointers.push_back(c);
    }
    cases.push_back({"null panel and sound pointers, on and off", pointers});

    // The integers are at or near the ends of their range or negative, and none may be clamped.
    // The call for the version takes no argument, and the frame at the end shows that the clock
    // still starts as usual after these calls.
    cases.push_back(
        {"extreme integers and beacons",
         {call::with(entry::SetVehicleSpec, VehicleSpec{int_min, int_max, -1, 0, int_min}),
          call::with(entry::SetBeaconData, BeaconData{int_min, int_max, nan_f, -1}),
          call::with(entry::SetBeaconData, BeaconData{99, 0, -inf_f, 1}),
          call::with(entry::Initialize, int_min), call::with(entry::SetPower, int_max),
          call::with(entry::KeyDown, -1), call::with(entry::HornBlow, int_min),
          call::of(entry::GetPluginVersion), frame_at(20)}});
    return cases;
}

TEST(Trace, EveryCallComesBackExactly) {
    for (const round_trip_case& c : round_trip_cases()) {
        const simhost::written_scenario written = simhost::scenario_of(c.calls, "a test");
        EXPECT_EQ(written.error, "") << c.name << "\n" << written.text;
        expect_same_calls(c.calls, replayed(written.text), c.name);
    }
}

// Arguments from every bit pattern (NaN made the one a scenario writes), and a clock that mostly
// runs on, as a long check makes them.
TEST(Trace, LongRandomSequencesComeBackExactly) {
    // The seed is fixed, so each run makes the same sequence. One more or one fewer draw anywhere
    // in the loop changes the values after it.
    std::mt19937_64 rng(20240611);
    const auto real = [&] {
        const float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        // Only a NaN differs from itself. Its payload is dropped here because the text cannot
        // carry it; the last test shows what the writer does with one.
        return f != f ? nan_f : f;
    };
    std::vector<call> calls;
    int32_t clock = 0;
    for (int i = 0; i < 20000; ++i) {
        const auto e = static_cast<entry>(rng() % simhost::entry_count);
        const auto value = static_cast<int32_t>(static_cast<uint32_t>(rng()));
        if (e == entry::Elapse) {
            VehicleState s{};
            // One frame in about eight gets a random time and leaves the clock variable alone, so
            // the next ordinary frame usually jumps back to the regular count. The other frames
            // first move the clock on by 20.
            s.time = rng() % 8 == 0 ? value : clock += 20;
            s.speed = rng() % 2 == 0 ? real() : 36.0f;
            const double location = std::bit_cast<double>(rng());
            s.location = rng() % 2 == 0 ? (location != location ? nan_d : location) : 0.0;
            s.bc_pressure = rng() % 4 == 0 ? real() : 0.0f;
            s.current = rng() % 4 == 0 ? real() : 0.0f;
            call c = call::with(e, s);
            c.flags = static_cast<uint8_t>(rng() % 4);
            calls.push_back(c);
        } else if (e == entry::SetBeaconData) {
            calls.push_back(call::with(e, BeaconData{value, value ^ 5, real(), -value}));
        } else if (e == entry::SetVehicleSpec) {
            calls.push_back(call::with(e, VehicleSpec{value, 1, value / 3, 0, -value}));
        } else {
            call c = simhost::ordinary_call(e);
            // The ordinary argument tells whether the entry point takes an integer: one that is
            // not 0 is replaced by the random value. Initialize is named because its ordinary
            // argument may be 0. The other calls are left as they were made.
            if (c.get<int32_t>() != 0 || e == entry::Initialize) c.set(value);
            calls.push_back(c);
        }
    }
    const simhost::written_scenario written = simhost::scenario_of(calls, "");
    ASSERT_EQ(written.error, "");
    expect_same_calls(calls, replayed(written.text), "random");
}

TEST(Trace, AFrameTheClockReachesIsABareLineAndRunsAreOneLine) {
    std::vector<call> calls = {call::of(entry::Load)};
    // natural_state works from the calls so far, so each frame must be added before the next state
    // is asked for.
    for (int i = 0; i < 4; ++i)
        calls.push_back(call::with(entry::Elapse, simhost::natural_state(calls, 0.0f)));
    calls.push_back(call::with(entry::Elapse, simhost::natural_state(calls, -12.5f)));
    const simhost::written_scenario written = simhost::scenario_of(calls, "one\ntwo");
    EXPECT_EQ(written.error, "");
    // Each line of the heading becomes a comment line. The four frames with the same step and
    // speed become one line with a repeat of 4; the new speed ends the run, and its own line
    // leaves out a repeat of 1.
    EXPECT_EQ(written.text, "# one\n# two\nload\nframe 20 0 4\nframe 20 -12.5\n");
    // The count includes the comment lines: two for the heading, one for load and two for frames.
    EXPECT_EQ(written.lines, 5u);
}

TEST(Trace, ACallWithNoExactFormIsNamedNotWritten) {
    // A NaN with a payload reads back as the plain NaN.
    const float payload = std::bit_cast<float>(uint32_t{0x7fc00123});
    // The bits are those of a quiet NaN with 0x123 added to its payload. The writer reports the
    // call in its error, counting from 1, instead of letting a replay pass a different value.
    const std::vector<call> calls = {call::of(entry::Load), frame_at(20, payload)};
    const simhost::written_scenario written = simhost::scenario_of(calls, "");
    EXPECT_EQ(written.error, "call 2 (Elapse) has no exact form in a scenario");
}

} // namespace
