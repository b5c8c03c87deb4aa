// Drives the built module only through its exported names, as the host does.
#include "tests/fresh_module.hpp"
#include "tools/simhost/module/plugin.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace {

// These paths stay empty until main copies its arguments into them, which is after InitGoogleTest
// and before RUN_ALL_TESTS. GoogleTest builds the parameters of the Sequences suite inside
// InitGoogleTest, so sequences() must not read a path; the suite set-up and the test bodies can,
// because they run later.
std::string module_path;
std::string probe_path;
std::string recorder_path;

// One host event; `a` and `b` are its arguments where it has any.
struct event {
    // The enum is unscoped, so its values are reached as event::load, or E::load in the table.
    // `what` comes first in the struct, so the aggregate {E::brake, 5} means kind brake, a = 5, b
    // = 0.
    enum kind {
        load,
        dispose,
        version,
        spec,
        init,
        frame,
        power,
        brake,
        reverser,
        key_down,
        key_up,
        horn,
        door_open,
        door_close,
        signal,
        beacon
    } what;
    // The zero defaults let a row write just {E::frame}. What a and b mean depends on the kind:
    // for spec they are the service notches and the ATS notch, for beacon the first and the last
    // field of the record, and for frame a is the speed.
    int32_t a = 0;
    int32_t b = 0;
};

// What a played sequence leaves for the checks. The handles and panel22 are overwritten by each
// frame, so they describe the last one, while other_panel_written stays true once a frame has set
// it.
struct outcome {
    Handles handles{};
    // Stays -1 if no frame was played. The rows expect 0 or 1, so a row that forgets its frame
    // fails instead of passing by chance.
    int32_t panel22 = -1;
    // Covers the sound array as well as the panel.
    bool other_panel_written = false;
};

// Fills both arrays before a frame, so that an element the module left alone can be told from one
// it set to 0, which is a real value for panel element 22. A module that writes exactly this
// number would go unnoticed.
constexpr int32_t untouched = 0x5a5a5a5a;

// Puts the module back to a known start between tests that share one loaded instance. Dispose
// alone would not do: the mode outlives it, as the dispose-and-load row expects, and beacon 99/0
// is what switches the mode off.
void fresh(const simhost::entry_points& api) {
    make_fresh(api.Dispose, api.SetBeaconData);
}

// Feeds the events to the module in order and returns what the last frame showed. It does not
// reset the module first; a caller that needs a clean start calls fresh before it.
outcome play(const simhost::entry_points& api, const std::vector<event>& events) {
    outcome result;
    std::array<int32_t, 256> panel{};
    std::array<int32_t, 256> sound{};
    int32_t time = 0;
    for (const event& e : events) {
        switch (e.what) {
        case event::load:
            api.Load();
            break;
        case event::dispose:
            api.Dispose();
            break;
        case event::version:
            // Checked on the spot because the outcome has no field for it. A mismatch fails the
            // running test, but the remaining events are still played.
            EXPECT_EQ(api.GetPluginVersion(), 0x00020000);
            break;
        case event::spec:
            // The event's a is used twice: {E::spec, 8, 4} becomes {8, 5, 4, 8, 4}, the same
            // record the hand-written tests below pass.
            api.SetVehicleSpec({e.a, 5, e.b, e.a, 4});
            break;
        case event::init:
            api.Initialize(e.a);
            break;
        case event::frame: {
            // Refilled for every frame, so panel22 shows what this frame wrote, not a value left
            // from an earlier one. If the module does not write element 22 at all, the outcome
            // holds the filler and matches no row.
            panel.fill(untouched);
            sound.fill(untouched);
            VehicleState state{};
            // The clock moves on before the call, so the frames of one sequence see 20, 40, 60 and
            // so on. It starts again with each call of play.
            state.time = time += 20;
            state.speed = static_cast<float>(e.a);
            result.handles = api.Elapse(state, panel.data(), sound.data());
            result.panel22 = panel[22];
            // One index serves both arrays because they have the same size. Only panel element 22
            // is exempt; sound element 22 must stay untouched like the rest.
            for (std::size_t i = 0; i < panel.size(); ++i) {
                if (i != 22 && panel[i] != untouched) result.other_panel_written = true;
                if (sound[i] != untouched) result.other_panel_written = true;
            }
            break;
        }
        case event::power:
            api.SetPower(e.a);
            break;
        case event::brake:
            api.SetBrake(e.a);
            break;
        case event::reverser:
            api.SetReverser(e.a);
            break;
        case event::key_down:
            api.KeyDown(e.a);
            break;
        case event::key_up:
            api.KeyUp(e.a);
            break;
        case event::horn:
            api.HornBlow(e.a);
            break;
        case event::door_open:
            api.DoorOpen();
            break;
        case event::door_close:
            api.DoorClose();
            break;
        case event::signal:
            api.SetSignal(e.a);
            break;
        case event::beacon:
            api.SetBeaconData({e.a, 0, 10.0f, e.b});
            break;
        }
    }
    return result;
}

using E = event;

// One row of the table. The name also becomes part of the test's name through name_of, so it must
// stay unique after its punctuation is replaced.
struct sequence {
    const char* name;
    std::vector<event> events;
    Handles expected; // after the last frame
    int32_t panel22;
};

// The driver's usual set-up, then the events given: 8 service notches, ATS notch 4, reverser
// forward.
std::vector<event> forward(std::initializer_list<event> then) {
    std::vector<event> events = {{E::load}, {E::spec, 8, 4}, {E::reverser, 1}};
    // The given events come after the set-up, so they can override it: a row with {E::reverser,
    // -1} first sets 1, then -1. Brake and power are not set here and remain 0 unless the row sets
    // them.
    events.insert(events.end(), then);
    return events;
}

// Made when the suite is instantiated, not at static initialisation, where a throw could not be
// caught.
std::vector<sequence> sequences() {
    // With the mode on, the rows expect reverser 0 when power is 0 and the brake is at or past the
    // ATS notch. With notch 4, brake 4 or 5 gives reverser 0, while brake 3, or brake 8 with power
    // 1, lets reverser 1 through. A key counts only as a frame finds it: pressed and released
    // before the frame, it changes nothing. Rows not built with forward start without Load or a
    // vehicle spec unless they list them.
    return {
        {"elapse as the very first call",
         {{E::frame}},
         {.brake = 0, .power = 0, .reverser = 0, .const_speed = 0},
         0},
        {"mode off passes the driver's handles",
         forward({{E::power, 3}, {E::frame}}),
         {.brake = 0, .power = 3, .reverser = 1, .const_speed = 0},
         0},
        {"key 4 turns the mode on and neutralises at the notch",
         forward({{E::brake, 5}, {E::key_down, 4}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"exactly at the notch",
         forward({{E::brake, 4}, {E::key_down, 4}, {E::frame}}),
         {.brake = 4, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"below the notch the reverser passes",
         forward({{E::brake, 3}, {E::key_down, 4}, {E::frame}}),
         {.brake = 3, .power = 0, .reverser = 1, .const_speed = 0},
         1},
        {"power applied the reverser passes",
         forward({{E::power, 1}, {E::brake, 8}, {E::key_down, 4}, {E::frame}}),
         {.brake = 8, .power = 1, .reverser = 1, .const_speed = 0},
         1},
        {"reverser backwards is neutralised too",
         forward({{E::reverser, -1}, {E::brake, 6}, {E::key_down, 4}, {E::frame}}),
         {.brake = 6, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"a held key does not toggle again",
         forward({{E::brake, 5}, {E::key_down, 4}, {E::frame}, {E::frame}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"a second press turns the mode off",
         forward({{E::brake, 5},
                  {E::key_down, 4},
                  {E::frame},
                  {E::key_up, 4},
                  {E::frame},
                  {E::key_down, 4},
                  {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 1, .const_speed = 0},
         0},
        {"press and release between frames is no toggle",
         forward({{E::brake, 5}, {E::key_down, 4}, {E::key_up, 4}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 1, .const_speed = 0},
         0},
        {"key up without key down",
         forward({{E::key_up, 4}, {E::brake, 5}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 1, .const_speed = 0},
         0},
        {"key code 36 is key 4",
         forward({{E::brake, 5}, {E::key_down, 36}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"key code -28 is key 4",
         forward({{E::brake, 5}, {E::key_down, -28}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"no spec: every brake notch is at or past notch 0",
         {{E::reverser, 1}, {E::key_down, 4}, {E::frame}},
         {.brake = 0, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"initialize keeps the mode and the panel",
         forward({{E::brake, 5}, {E::key_down, 4}, {E::frame}, {E::init, 1}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"initialize with a held key makes no edge",
         forward(
             {{E::brake, 5}, {E::key_down, 4}, {E::frame}, {E::init, 2}, {E::frame}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"beacon 99/1 turns the mode on, the panel keeps 0",
         forward({{E::brake, 5}, {E::frame}, {E::beacon, 99, 1}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"a standing request holds the mode on frame after frame",
         forward(
             {{E::brake, 5}, {E::beacon, 99, 1}, {E::frame}, {E::frame}, {E::frame}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"a key edge during a standing request does not toggle",
         forward({{E::brake, 5}, {E::beacon, 99, 1}, {E::frame}, {E::key_down, 4}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"beacon 99/0 turns the mode off, the panel keeps 1",
         forward({{E::brake, 5}, {E::key_down, 4}, {E::frame}, {E::beacon, 99, 0}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 1, .const_speed = 0},
         1},
        {"after 99/0 key edges toggle again",
         forward({{E::brake, 5},
                  {E::beacon, 99, 1},
                  {E::frame},
                  {E::beacon, 99, 0},
                  {E::frame},
                  {E::key_down, 4},
                  {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"beacon 98 is ignored",
         forward({{E::brake, 5}, {E::beacon, 98, 1}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 1, .const_speed = 0},
         0},
        {"beacon 99/2 is ignored",
         forward({{E::brake, 5}, {E::key_down, 4}, {E::frame}, {E::beacon, 99, 2}, {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"the mode survives dispose and load; the new vehicle's panel shows 0",
         forward({{E::brake, 5},
                  {E::key_down, 4},
                  {E::frame},
                  {E::dispose},
                  {E::load},
                  {E::spec, 8, 4},
                  {E::brake, 5},
                  {E::reverser, 1},
                  {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         0},
        {"dispose forgets the handles",
         forward({{E::power, 3}, {E::dispose}, {E::frame}}),
         {.brake = 0, .power = 0, .reverser = 0, .const_speed = 0},
         0},
        {"dispose twice is harmless",
         forward({{E::dispose}, {E::dispose}, {E::power, 2}, {E::frame}}),
         {.brake = 0, .power = 2, .reverser = 0, .const_speed = 0},
         0},
        {"set power before load survives load",
         {{E::power, 2}, {E::load}, {E::frame}},
         {.brake = 0, .power = 2, .reverser = 0, .const_speed = 0},
         0},
        {"horn, doors and signals change no handle",
         forward({{E::brake, 5},
                  {E::key_down, 4},
                  {E::frame},
                  {E::horn, 1},
                  {E::door_open},
                  {E::door_close},
                  {E::signal, 3},
                  {E::frame}}),
         {.brake = 5, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"beacon as the very first call",
         {{E::beacon, 99, 1}, {E::reverser, 1}, {E::frame}},
         {.brake = 0, .power = 0, .reverser = 0, .const_speed = 0},
         1},
        {"version as the very first call",
         {{E::version}, {E::power, 1}, {E::frame}},
         {.brake = 0, .power = 1, .reverser = 0, .const_speed = 0},
         0},
        {"extreme values pass unchanged",
         {{E::spec, INT32_MAX, INT32_MIN},
          {E::power, INT32_MIN},
          {E::brake, INT32_MAX},
          {E::reverser, INT32_MIN},
          {E::signal, INT32_MIN},
          {E::key_down, INT32_MIN},
          {E::init, INT32_MAX},
          {E::horn, INT32_MIN},
          {E::frame}},
         {.brake = INT32_MAX, .power = INT32_MIN, .reverser = INT32_MIN, .const_speed = 0},
         0},
        {"extreme values with the mode on",
         {{E::spec, INT32_MAX, INT32_MIN},
          {E::brake, INT32_MIN},
          {E::reverser, INT32_MAX},
          {E::key_down, 4},
          {E::frame}},
         {.brake = INT32_MIN, .power = 0, .reverser = 0, .const_speed = 0},
         1},
    };
}

// All rows run against one loaded module, so state that outlives Dispose would pass from row to
// row if the test body did not call fresh first.
class Sequences : public testing::TestWithParam<sequence> {
protected:
    static void SetUpTestSuite() {
        module = new simhost::plugin(module_path);
        // A fatal failure only leaves this function. The plugin object then exists without a
        // loaded module, which is why the test body and the tear-down both ask loaded()
        // themselves.
        ASSERT_TRUE(module->loaded()) << module->error();
    }
    static void TearDownTestSuite() {
        // Dispose has to come before the delete, because it is called through the entry points
        // that the plugin object holds.
        if (module->loaded()) module->api().Dispose();
        delete module;
        module = nullptr;
    }
    // Static because GoogleTest makes a new fixture object for each row, while the module must be
    // shared by them all.
    static simhost::plugin* module;
};
simhost::plugin* Sequences::module = nullptr;

// Plays one row from a fresh start and compares field by field, so a failure names the handle that
// differs. The comparisons are EXPECTs, so one run reports every difference of the row.
TEST_P(Sequences, ReturnTheExpectedHandlesAndPanel) {
    ASSERT_TRUE(module != nullptr && module->loaded());
    const sequence& s = GetParam();
    fresh(module->api());
    const outcome got = play(module->api(), s.events);
    EXPECT_EQ(got.handles.brake, s.expected.brake);
    EXPECT_EQ(got.handles.power, s.expected.power);
    EXPECT_EQ(got.handles.reverser, s.expected.reverser);
    EXPECT_EQ(got.handles.const_speed, s.expected.const_speed);
    EXPECT_EQ(got.panel22, s.panel22);
    EXPECT_FALSE(got.other_panel_written)
        << "a panel element other than 22, or a sound, was written";
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so every other
// character becomes an underscore: "key code -28 is key 4" turns into key_code__28_is_key_4. Two
// rows that differ only in punctuation would get the same name, which GoogleTest rejects.
std::string name_of(const testing::TestParamInfo<sequence>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        // The cast matters where char is signed: isalnum is undefined for negative values other
        // than EOF.
        name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    }
    return name;
}

// Gives full names such as Module/Sequences.ReturnTheExpectedHandlesAndPanel/exactly_at_the_notch,
// which a test filter can pick out.
INSTANTIATE_TEST_SUITE_P(Module, Sequences, testing::ValuesIn(sequences()), name_of);

// The host may pass no arrays at all. Brake 5 is past notch 4 and power is 0, so reverser 0 proves
// that the key press was still handled in this frame; with the mode off the driver's 1 would come
// back.
TEST(Module, ANullPanelStillReturnsTheHandles) {
    simhost::plugin module(module_path);
    ASSERT_TRUE(module.loaded()) << module.error();
    const auto& api = module.api();
    fresh(api);
    api.SetVehicleSpec({8, 5, 4, 8, 4});
    api.SetBrake(5);
    api.SetReverser(1);
    api.KeyDown(4);
    const Handles h = api.Elapse(VehicleState{}, nullptr, nullptr);
    EXPECT_EQ(h.brake, 5);
    EXPECT_EQ(h.reverser, 0);
    // The checks above do not stop the test when they fail, so this reset is reached either way.
    fresh(api);
}

TEST(Module, TheShippedModuleCarriesNoProbe) {
    simhost::plugin module(module_path);
    // Without this, a module that failed to load could also answer null below and the test would
    // pass for nothing.
    ASSERT_TRUE(module.loaded());
    EXPECT_EQ(module.symbol("ProbeModuleDirectory"), nullptr)
        << "the shipped module exports a probe";
}

// The path as the loader sees it: Wine, for one, maps a Unix path onto a drive letter.
std::string full_path(const std::string& path) {
#if defined(_WIN32)
    char full[4 * MAX_PATH];
    // On success the result is the length without the terminator; if the buffer is too small it is
    // the size needed, which is larger than the buffer. Both that case and the 0 of an error give
    // an empty string.
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return std::string(full, length < sizeof full ? length : 0);
#else
    // realpath needs room for PATH_MAX bytes when it is given a buffer. It also resolves symbolic
    // links, and it returns null if the file does not exist, which gives an empty string here.
    char full[PATH_MAX];
    return realpath(path.c_str(), full) != nullptr ? full : "";
#endif
}

// Follows the directory through the module's life: empty when a handle call came first, filled by
// Load, and filled again by a Load after Dispose within the same mapping.
TEST(Module, KnowsTheDirectoryItWasLoadedFrom) {
    simhost::plugin probe(probe_path);
    ASSERT_TRUE(probe.loaded()) << probe.error();
    using report_fn = void(ATS_CALL*)(char*, int32_t) noexcept;
    // The cast is not checked by the compiler, so report_fn must match the probe's definition,
    // calling convention included.
    const auto report = reinterpret_cast<report_fn>(probe.symbol("ProbeModuleDirectory"));
    ASSERT_NE(report, nullptr);
    const auto& api = probe.api();
    char directory[300];

    fresh(api);
    api.SetPower(1); // creates the environment without Load
    report(directory, sizeof directory);
    EXPECT_STREQ(directory, "") << "only Load copies the directory";

    api.Load();
    report(directory, sizeof directory);
    const std::string loaded_from = full_path(probe_path);
    // Keeps everything up to and including the last separator of either kind: "/tmp/a b/probe.so"
    // gives "/tmp/a b/". The module is expected to report the directory with that trailing
    // separator.
    const std::string expected = loaded_from.substr(0, loaded_from.find_last_of("\\/") + 1);
    EXPECT_STREQ(directory, expected.c_str());
    // A condition on the test's own set-up: the probe must lie under a path with a space, or paths
    // with spaces would go untested.
    EXPECT_NE(std::string(directory).find(' '), std::string::npos) << "the test folder has spaces";

    api.Dispose();
    api.Load();
    report(directory, sizeof directory);
    EXPECT_STREQ(directory, expected.c_str()) << "a fresh environment gets the directory again";
    fresh(api);
}

// Unloading the module ends its life: the next load starts with the mode off again. Run under
// LeakSanitizer, the cycles also show that a Load ... Dispose life leaves nothing behind.
TEST(Module, EachLoadOfTheModuleStartsFresh) {
    for (int cycle = 0; cycle < 50; ++cycle) {
        // Declared inside the loop, so the module is unloaded at the end of each cycle and loaded
        // anew in the next.
        simhost::plugin module(module_path);
        ASSERT_TRUE(module.loaded()) << module.error();
        const auto& api = module.api();
        api.Load();
        api.SetVehicleSpec({8, 5, 4, 8, 4});
        api.SetBrake(5);
        api.SetReverser(1);
        api.KeyDown(4);
        std::array<int32_t, 32> panel{};
        VehicleState state{};
        state.time = 20;
        const Handles h = api.Elapse(state, panel.data(), nullptr);
        // Were the module still mapped, its mode would carry over and this key would turn it off.
        ASSERT_EQ(h.reverser, 0) << "cycle " << cycle;
        ASSERT_EQ(panel[22], 1) << "cycle " << cycle;
        // Dispose alone leaves the mode on, unlike fresh. That is intended here: only the
        // unloading can make the next cycle start with the mode off.
        api.Dispose();
    }
}

} // namespace

// A module that records which of its functions ran last: every name the loader resolves reaches
// the function of that name, in the interface table's order.
TEST(Loader, EachNameReachesItsOwnFunction) {
    const simhost::plugin recorder(recorder_path);
    ASSERT_TRUE(recorder.loaded()) << recorder.error();
    using last_entry_fn = int32_t(ATS_CALL*)();
    const auto last_entry = reinterpret_cast<last_entry_fn>(recorder.symbol("LastEntry"));
    ASSERT_NE(last_entry, nullptr);
    const simhost::entry_points& api = recorder.api();
    // The position expected next. The first name in the table must report 0, the second 1, so two
    // names resolved to each other's functions fail at both places.
    int32_t index = 0;
// ATS_ENTRY_POINTS expands this once per table entry. The name is pasted onto call_ to choose one
// of the lambdas below, which must therefore be declared before the expansion; an entry added to
// the table does not compile until it has its own lambda.
#define CALL_AND_COMPARE(result, name, parameters)                                                 \
    call_##name(api);                                                                              \
    EXPECT_EQ(last_entry(), index) << #name;                                                       \
    ++index;
    const auto call_Load = [](const simhost::entry_points& a) { a.Load(); };
    const auto call_Dispose = [](const simhost::entry_points& a) { a.Dispose(); };
    const auto call_GetPluginVersion = [](const simhost::entry_points& a) { a.GetPluginVersion(); };
    const auto call_SetVehicleSpec = [](const simhost::entry_points& a) { a.SetVehicleSpec({}); };
    const auto call_Initialize = [](const simhost::entry_points& a) { a.Initialize(0); };
    // Only which function ran is compared, so the state is blank and one array stands in for both
    // panel and sound.
    const auto call_Elapse = [](const simhost::entry_points& a) {
        std::array<int32_t, 32> p{};
        a.Elapse({}, p.data(), p.data());
    };
    const auto call_SetPower = [](const simhost::entry_points& a) { a.SetPower(0); };
    const auto call_SetBrake = [](const simhost::entry_points& a) { a.SetBrake(0); };
    const auto call_SetReverser = [](const simhost::entry_points& a) { a.SetReverser(0); };
    const auto call_KeyDown = [](const simhost::entry_points& a) { a.KeyDown(0); };
    const auto call_KeyUp = [](const simhost::entry_points& a) { a.KeyUp(0); };
    const auto call_HornBlow = [](const simhost::entry_points& a) { a.HornBlow(0); };
    const auto call_DoorOpen = [](const simhost::entry_points& a) { a.DoorOpen(); };
    const auto call_DoorClose = [](const simhost::entry_points& a) { a.DoorClose(); };
    const auto call_SetSignal = [](const simhost::entry_points& a) { a.SetSignal(0); };
    const auto call_SetBeaconData = [](const simhost::entry_points& a) { a.SetBeaconData({}); };
    ATS_ENTRY_POINTS(CALL_AND_COMPARE)
#undef CALL_AND_COMPARE
}

// InitGoogleTest takes its own flags out of argv and lowers argc, so the count that follows sees
// just the program name and the three paths, even when a test filter is given. Exit code 2 tells
// wrong usage apart from failed tests, for which RUN_ALL_TESTS returns 1.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE PROBE_MODULE RECORDER_MODULE\n", argv[0]);
        return 2;
    }
    module_path = argv[1];
    probe_path = argv[2];
    recorder_path = argv[3];
    return RUN_ALL_TESTS();
}
