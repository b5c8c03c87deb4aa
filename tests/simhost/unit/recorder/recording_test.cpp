// A host's session as the recorder writes it: read back as a drive reads it, the same calls bit for
// bit, with expect lines that hold when the same plug-in plays them again and fail when another
// does; and each output in its place.
#include "tests/simhost/unit/recorder/recording_files.hpp"
#include "tools/simhost/recorder/recording.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using simhost::call;
using simhost::call_return;
using simhost::entry;

// A plug-in small enough to play twice in a test: key 4 toggles a mode that neutralises the
// reverser at brake 4 and above; panel 22 shows the mode, panel 30 the seconds, sound 2 the brake.
// `drift` changes const_speed from that frame on: another build of it.
struct model_plugin {
    Handles told{};
    bool mode = false;
    int frames = 0;
    int drift_from = -1;

    // As the host calls it: the arrays, or null where the call's flags say so.
    call_return play(const call& c, int32_t* panel, int32_t* sound) {
        if ((c.flags & call::null_panel) != 0) panel = nullptr;
        if ((c.flags & call::null_sound) != 0) sound = nullptr;
        switch (c.what) {
        case entry::SetPower:
            told.power = c.get<int32_t>();
            break;
        case entry::SetBrake:
            told.brake = c.get<int32_t>();
            break;
        case entry::SetReverser:
            told.reverser = c.get<int32_t>();
            break;
        case entry::KeyDown:
            if (c.get<int32_t>() == 4) mode = !mode;
            break;
        case entry::GetPluginVersion:
            return {true, {ATS_INTERFACE_VERSION, 0, 0, 0}};
        case entry::Elapse: {
            const auto state = c.get<VehicleState>();
            Handles out = told;
            if (mode && told.brake >= 4) out.reverser = 0;
            out.const_speed = ++frames >= drift_from && drift_from >= 0 ? 1 : 0;
            if (panel != nullptr) {
                panel[22] = mode ? 1 : 0;
                panel[30] = state.time / 1000;
            }
            if (sound != nullptr) sound[2] = told.brake;
            return {true, out};
        }
        default:
            break;
        }
        return {};
    }
};

// A host's session: a train that speeds up and brakes, with steps of 16 and 17 ms, a location of
// the host's own reckoning, readings that change every frame, and the driver's events.
std::vector<call> host_session() {
    std::vector<call> calls = {call::of(entry::GetPluginVersion), call::of(entry::Load),
                               call::with(entry::SetVehicleSpec, VehicleSpec{8, 5, 4, 6, 4}),
                               call::with(entry::Initialize, int32_t{0}),
                               call::with(entry::SetReverser, int32_t{1})};
    VehicleState s{};
    s.location = 1250.0;
    float speed = 0.0f;
    for (int i = 0; i < 600; ++i) {
        if (i == 10) calls.push_back(call::with(entry::SetPower, int32_t{3}));
        if (i == 200) calls.push_back(call::with(entry::SetPower, int32_t{0}));
        if (i == 210) calls.push_back(call::with(entry::KeyDown, int32_t{4}));
        if (i == 212) calls.push_back(call::with(entry::KeyUp, int32_t{4}));
        if (i >= 220 && i % 40 == 0) calls.push_back(call::with(entry::SetBrake, (i / 40) % 9));
        const int32_t step = i % 3 == 0 ? 17 : 16;
        speed = i < 200 ? speed + 0.1f : std::max(0.0f, speed - 0.08f);
        s.time += step;
        s.speed = speed;
        s.location += static_cast<double>(speed) / 3.6 * step / 1000.0 * 1.0001;
        s.bc_pressure = static_cast<float>(i % 40) * 12.5f;
        s.bp_pressure = 490.0f - s.bc_pressure / 3.0f;
        s.current = i < 200 ? 300.0f + static_cast<float>(i) : 0.0f;
        // A standing train reports the same state frame after frame.
        if (speed == 0.0f) s = VehicleState{s.location, 0.0f, s.time, 0, 0, 0, 0, 0, 0};
        calls.push_back(call::with(entry::Elapse, s));
    }
    calls.push_back(call::of(entry::Dispose));
    return calls;
}

// Plays the calls to the plug-in through a recording, as the recorder does, and returns the text.
std::string recorded(const std::vector<call>& calls, model_plugin& plugin, int32_t panel_size,
                     int32_t sound_size) {
    recorder_test::recording_on_disk file;
    simhost::recording r(file.lines, panel_size, sound_size);
    std::array<int32_t, 64> panel{};
    std::array<int32_t, 64> sound{};
    for (const call& c : calls) {
        r.before(c, panel.data(), sound.data());
        const call_return value = plugin.play(c, panel.data(), sound.data());
        r.after(c, value, panel.data(), sound.data());
    }
    r.finish();
    return file.closed();
}

struct replay_result {
    std::vector<call> calls; // as a drive of the text makes them, less its own Dispose
    int held = 0;
    int failed = 0;
    int elements = 0; // expectations of an element
};

// Reads the text as `simhost drive` does and plays it to the plug-in, looking at each expectation
// once its frame has returned.
replay_result replayed(const std::string& text, model_plugin& plugin) {
    replay_result out;
    simhost::parse_result parsed = simhost::parse_scenario(text, "recording.scn");
    EXPECT_TRUE(parsed.parsed) << parsed.error;
    if (!parsed.parsed) return out;
    const std::vector<simhost::scenario> scenarios = {std::move(*parsed.parsed)};
    simhost::plan p(scenarios);
    std::array<int32_t, 64> panel{};
    std::array<int32_t, 64> sound{};
    simhost::planned_call c;
    // Every call but the Dispose a drive ends with.
    while (p.next(c) && c.made.tag != 0) {
        out.calls.push_back(c.made);
        const call_return value = plugin.play(c.made, panel.data(), sound.data());
        for (const simhost::expectation_at& e : c.expectations) {
            const simhost::action::expectation& x = e.expect;
            int32_t got = 0;
            if (x.what == simhost::action::target::handle) {
                got = value.handles.*simhost::handle_fields[x.handle].member;
            } else {
                const auto& array = x.what == simhost::action::target::panel ? panel : sound;
                got = array.at(static_cast<std::size_t>(x.element));
                ++out.elements;
            }
            (got == x.wanted ? out.held : out.failed) += 1;
        }
    }
    return out;
}

TEST(Recording, ASessionReplaysCallForCallWithEveryExpectationHolding) {
    const std::vector<call> calls = host_session();
    model_plugin live;
    const std::string text = recorded(calls, live, 64, 8);
    model_plugin again;
    const replay_result replay = replayed(text, again);
    ASSERT_EQ(replay.calls.size(), calls.size()) << text;
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_TRUE(simhost::same_call(calls[i], replay.calls[i])) << "call " << i + 1;
    EXPECT_EQ(replay.failed, 0) << text;
    EXPECT_GT(replay.held, 20);
    EXPECT_GT(replay.elements, 5);
    // The standing frames at the end are one line.
    EXPECT_NE(text.find("\nframe 16 0 "), std::string::npos) << text;
}

TEST(Recording, AnotherBuildOfThePlugInFailsTheExpectationWhereItDiffers) {
    const std::vector<call> calls = host_session();
    model_plugin live;
    const std::string text = recorded(calls, live, 64, 8);
    // From frame 300 on: the next expect lines are those of the brake moved at frame 321.
    model_plugin other;
    other.drift_from = 300;
    const replay_result replay = replayed(text, other);
    EXPECT_GT(replay.failed, 0) << text;
}

struct placement_case {
    const char* name;
    std::vector<call> calls;
    std::string expected; // after the first frame's lines
    int32_t panel_size = 64;
};

call frame(int32_t time, uint8_t flags = 0) {
    VehicleState s{};
    s.time = time;
    call c = call::with(entry::Elapse, s);
    c.flags = flags;
    return c;
}

constexpr const char* first_frame = "frame\nexpect brake 0\nexpect power 0\nexpect reverser 1\n"
                                    "expect const_speed 0\n";

std::vector<placement_case> placement_cases() {
    const call reverser = call::with(entry::SetReverser, int32_t{1});
    const call brake = call::with(entry::SetBrake, int32_t{5});
    const call key = call::with(entry::KeyDown, int32_t{4});
    return {
        {"identical frames are one line, and unchanged outputs no line",
         {reverser, frame(20), frame(40), frame(60)},
         "frame 20 0 2\n"},
        {"a handle that changes: all four, after the frame that changed it",
         {reverser, frame(20), brake, frame(40), frame(60)},
         "brake 5\nframe\nexpect brake 5\nexpect power 0\nexpect reverser 1\nexpect const_speed 0\n"
         "expect sound 2 5\nframe\n"},
        {"an element the plug-in changes; the same value written again is no line",
         {reverser, frame(20), key, frame(40), frame(1040)},
         "key_down 4\nframe\nexpect panel 22 1\nframe 1000\nexpect panel 30 1\n"},
        {"a frame without the panel has no panel element lines",
         {reverser, frame(20), key, frame(1040, call::null_panel), frame(1060)},
         "key_down 4\npanel null\nframe 1020\npanel given\nframe 20\nexpect panel 22 1\n"
         "expect panel 30 1\n"},
        {"an element past those watched is not seen",
         {reverser, frame(20), frame(1040)},
         "frame 1020\n",
         23},
    };
}

TEST(Recording, EachOutputIsAnExpectLineAfterItsFrame) {
    for (const placement_case& c : placement_cases()) {
        model_plugin plugin;
        const std::string text = recorded(c.calls, plugin, c.panel_size, 8);
        const std::string head = std::string("reverser 1\n") + first_frame;
        ASSERT_EQ(text.substr(0, head.size()), head) << c.name << "\n" << text;
        EXPECT_EQ(text.substr(head.size()), c.expected) << c.name;
    }
}

TEST(Recording, AFaultEndsTheRecordingAfterTheFramesHeldBack) {
    recorder_test::recording_on_disk file;
    simhost::recording r(file.lines, 23, 0);
    r.comment("two\nlines");
    for (const call& c : {call::of(entry::Load), frame(20), frame(40), frame(60)}) {
        r.before(c, nullptr, nullptr);
        if (c.what == entry::Elapse && c.get<VehicleState>().time < 60) {
            r.after(c, {true, Handles{}}, nullptr, nullptr);
        }
    }
    r.fault("SIGSEGV at 0x0");
    EXPECT_EQ(file.closed(), "# two lines\nload\nframe\nexpect brake 0\nexpect power 0\n"
                             "expect reverser 0\nexpect const_speed 0\nframe 20 0 2\n"
                             "# the plug-in faulted in the call above: SIGSEGV at 0x0 in Elapse, "
                             "frame 3\n");
}

} // namespace
