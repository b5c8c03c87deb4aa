// A coverage-guided fuzzer's input as calls: the records of bytes, the text of a scenario, and the
// scenario written from any input, which a drive must read back as the same calls.
#include "tools/simhost/scenario/fuzz_input.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/scenario/writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using simhost::call;
using simhost::entry;
using bytes = std::vector<unsigned char>;

std::vector<call> calls_of(const bytes& b) {
    return simhost::fuzz_input_calls(b);
}

bytes text(const std::string& s) {
    return {s.begin(), s.end()};
}

struct record_case {
    const char* name;
    bytes input;
    std::vector<entry> entries;
    // The last call's checks.
    int32_t integer = 0; // its int32 argument, when it has one
    bool check_integer = false;
};

TEST(FuzzInput, RecordsAreCallsWithTheirArgumentsBytes) {
    const record_case cases[] = {
        {"no bytes, no calls", {}, {}},
        {"Load", {0}, {entry::Load}},
        {"KeyDown 29", {9, 29, 0, 0, 0}, {entry::KeyDown}, 29, true},
        {"SetPower -1", {6, 0xFF, 0xFF, 0xFF, 0xFF}, {entry::SetPower}, -1, true},
        {"the operation is its byte modulo 24", {24 + 9, 7}, {entry::KeyDown}, 7, true},
        {"missing bytes at the end read as 0", {14, 1, 2}, {entry::SetSignal}, 0x0201, true},
        {"frames of the last step and speed",
         {16, 19, 23},
         {entry::Elapse, entry::Elapse, entry::Elapse}},
        {"the panel and sound toggles make no call", {21, 22, 0}, {entry::Load}},
        {"a state record makes no call", {20, 0, 1, 0, 0, 0}, {}},
    };
    for (const record_case& c : cases) {
        const std::vector<call> got = calls_of(c.input);
        ASSERT_EQ(got.size(), c.entries.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].what, c.entries[i]) << c.name << ", call " << i + 1;
        if (c.check_integer) {
            EXPECT_EQ(got.back().get<int32_t>(), c.integer) << c.name;
        }
    }
}

TEST(FuzzInput, RecordsOfRecordsAndFrames) {
    // A beacon of type 44 and optional value 73; a frame 40 ms on at 10 km/h; the same again; the
    // time set to 1000 for the next; the panel pointer null for the one after.
    const bytes input = {15, 44, 0, 0, 0,    5,    0,  0,  0, 0,    0,    0x80, 0x3F, 73, 0,  0, 0,
                         5,  40, 0, 0, 0x20, 0x41, 16, 20, 0, 0xE8, 0x03, 0,    0,    17, 21, 18};
    const std::vector<call> got = calls_of(input);
    ASSERT_EQ(got.size(), 5u);
    const auto beacon = got[0].get<BeaconData>();
    EXPECT_EQ(beacon.type, 44);
    EXPECT_EQ(beacon.signal, 5);
    EXPECT_EQ(beacon.distance, 1.0f);
    EXPECT_EQ(beacon.optional, 73);
    const int32_t times[] = {40, 80, 1000, 1040};
    for (std::size_t i = 0; i < 4; ++i) {
        const call& frame = got[i + 1];
        ASSERT_EQ(frame.what, entry::Elapse) << i;
        EXPECT_EQ(frame.get<VehicleState>().time, times[i]) << "frame " << i + 1;
        EXPECT_EQ(frame.get<VehicleState>().speed, 10.0f) << "frame " << i + 1;
        EXPECT_EQ((frame.flags & call::null_panel) != 0, i == 3) << "frame " << i + 1;
    }
}

TEST(FuzzInput, AScenarioIsTheCallsItsDriveMakes) {
    const bytes scenario = text("# found\nload\nbeacon 44 0 0 73\nkey_down 29\nframe 20 3.5\n");
    EXPECT_TRUE(simhost::is_scenario_text(scenario));
    const std::vector<call> got = calls_of(scenario);
    ASSERT_EQ(got.size(), 4u); // without the Dispose a drive ends with
    EXPECT_EQ(got[0].what, entry::Load);
    EXPECT_EQ(got[1].get<BeaconData>().optional, 73);
    EXPECT_EQ(got[2].get<int32_t>(), 29);
    EXPECT_EQ(got[3].get<VehicleState>().speed, 3.5f);
    // Text a drive cannot read is bytes like any other.
    for (const char* other : {"key_down x\n", "frames 3\n", "hello\n"}) {
        EXPECT_FALSE(simhost::is_scenario_text(text(other))) << other;
        EXPECT_FALSE(calls_of(text(other)).empty()) << other;
    }
}

// What scenario-from-fuzz writes of any input reads back, as a drive reads it, as the same calls.
TEST(FuzzInput, AnyInputWrittenAsAScenarioReplaysItsCalls) {
    std::mt19937 rng(20);
    for (int round = 0; round < 1000; ++round) {
        bytes input(1 + rng() % 200);
        for (unsigned char& b : input)
            b = static_cast<unsigned char>(rng());
        const std::vector<call> calls = calls_of(input);
        const simhost::written_scenario written = simhost::scenario_of(calls, "input");
        ASSERT_EQ(written.error, "") << "round " << round;
        simhost::parse_result parsed = simhost::parse_scenario(written.text, "input.scn");
        ASSERT_TRUE(parsed.parsed) << parsed.error;
        std::vector<call> again = simhost::planned_calls({std::move(*parsed.parsed)});
        again.pop_back();
        ASSERT_EQ(again.size(), calls.size()) << "round " << round;
        for (std::size_t i = 0; i < calls.size(); ++i)
            ASSERT_TRUE(simhost::same_call(calls[i], again[i]))
                << "round " << round << ", call " << i;
    }
}

} // namespace
