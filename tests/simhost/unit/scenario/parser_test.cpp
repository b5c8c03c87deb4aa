/*
 * Turns scenario texts into results with parse_scenario and checks both outcomes: a parsed
 * scenario with its actions in line order, or an error string and no scenario. Tests of good input
 * first assert that the scenario is there, then look at actions by index, and tests of bad input
 * compare the message, which starts with the given file name, then the line and the column.
 * Nothing is played here, so times and calls are not worked out, and the tests share no state and
 * can run in any order.
 */
#include "tools/simhost/scenario/scenario.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

using simhost::action;
using simhost::parse_scenario;

TEST(Scenario, ReadsEveryEventWithItsArguments) {
    const auto result = parse_scenario(R"(# a comment line
load
spec 8 5 4 6 4   # trailing comment
initialize
initialize 1
power -3
brake +5
reverser -1
key_down 36
key_up 4
horn 2
door_open
door_close
signal 6
beacon 99 3 125.5 1
frame
frame 40 -12.5 3
frame 0 inf
expect reverser 0
expect panel 22 1
dispose
)",
                                       "t.scn");
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(result.parsed) << result.error;
    const auto& a = result.parsed->actions;
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(a[1].what, action::kind::call);
    EXPECT_EQ(a[1].event.what, simhost::entry::SetVehicleSpec);
    EXPECT_EQ(a[1].event.get<VehicleSpec>().ats_notch, 4);
    EXPECT_EQ(a[1].event.get<VehicleSpec>().cars, 4);
    // The action keeps its source text without the trailing comment and without the spaces before
    // it.
    EXPECT_EQ(a[1].text, "spec 8 5 4 6 4");
    // An initialize without an argument reads as 0, where the next line gives 1 itself.
    EXPECT_EQ(a[2].event.get<int32_t>(), 0);
    EXPECT_EQ(a[3].event.get<int32_t>(), 1);
    EXPECT_EQ(a[4].event.get<int32_t>(), -3);
    EXPECT_EQ(a[5].event.get<int32_t>(), 5);
    EXPECT_EQ(a[13].event.get<BeaconData>().type, 99);
    EXPECT_EQ(a[13].event.get<BeaconData>().signal, 3);
    EXPECT_EQ(a[13].event.get<BeaconData>().distance, 125.5f);
    EXPECT_EQ(a[13].event.get<BeaconData>().optional, 1);
    // A bare frame leaves step and speed unset rather than 0, so a plan can tell a value left out
    // from one that was written. Only the repeat count gets a default here, which is 1.
    EXPECT_FALSE(a[14].frame.step_ms);
    EXPECT_FALSE(a[14].frame.speed);
    EXPECT_EQ(a[14].frame.repeat, 1);
    EXPECT_EQ(*a[15].frame.step_ms, 40);
    EXPECT_EQ(*a[15].frame.speed, -12.5f);
    EXPECT_EQ(a[15].frame.repeat, 3);
    // The line is "frame 0 inf": a step of 0 is allowed, and so is a speed that is not finite.
    EXPECT_TRUE(std::isinf(*a[16].frame.speed));
    EXPECT_EQ(a[17].expect.what, action::target::handle);
    // The handle is kept as an index into handle_fields, not as a word, so the name is looked up
    // to check it.
    EXPECT_EQ(simhost::handle_fields[a[17].expect.handle].name, "reverser");
    EXPECT_EQ(a[17].expect.wanted, 0);
    EXPECT_EQ(a[18].expect.what, action::target::panel);
    EXPECT_EQ(a[18].expect.element, 22);
    EXPECT_EQ(a[18].expect.wanted, 1);
    EXPECT_EQ(a[18].line, 20);
}

// The lowest value has no positive counterpart in an int32, so reading the digits as an int32 and
// then negating would fail on it. The first value past the top, 2147483648, is refused in the
// table of the next test.
TEST(Scenario, TakesTheInt32Extremes) {
    const auto result = parse_scenario("power -2147483648\nbrake 2147483647\n", "t.scn");
    ASSERT_TRUE(result.parsed) << result.error;
    EXPECT_EQ(result.parsed->actions[0].event.get<int32_t>(), INT32_MIN);
    EXPECT_EQ(result.parsed->actions[1].event.get<int32_t>(), INT32_MAX);
}

// A column counts from 1 and points at the word at fault. For a missing argument it is the place
// just after the last word: "spec 8 5 4" has 10 characters, so the column is 11. For too many
// arguments it is the first one over the limit, column 14 in "frame 20 0 1 9".
TEST(Scenario, ReportsWhereAndWhatForMalformedInput) {
    struct Case {
        const char* name;
        std::string text, error;
    };
    const Case cases[] = {
        {"unknown event, with a suggestion", "load\nbrak 5\n",
         "t.scn:2:1: unknown event \"brak\"; did you mean \"brake\"?"},
        {"unknown event, nothing near", "load\n  teleport\n",
         "t.scn:2:3: unknown event \"teleport\""},
        {"not an integer", "brake B5\n",
         "t.scn:1:7: expected a brake notch (integer), found \"B5\""},
        {"a fraction for an integer", "power 1.5\n",
         "t.scn:1:7: expected a power notch (integer), found \"1.5\""},
        {"past int32", "power 2147483648\n",
         "t.scn:1:7: expected a power notch (integer from -2147483648 to 2147483647), found "
         "\"2147483648\""},
        {"far past int32", "signal -99999999999999999999999\n",
         "t.scn:1:8: expected a signal aspect (integer from -2147483648 to 2147483647), found "
         "\"-99999999999999999999999\""},
        {"too few arguments", "spec 8 5 4\n", "t.scn:1:11: expected the B67 notch after \"4\""},
        {"too many arguments", "load now\n", "t.scn:1:6: load takes 0 arguments, found 1"},
        {"too many optional arguments", "frame 20 0 1 9\n",
         "t.scn:1:14: frame takes at most 3 arguments, found 4"},
        {"missing argument", "key_down\n", "t.scn:1:9: expected a key code after \"key_down\""},
        {"bad real", "beacon 99 0 far 1\n",
         "t.scn:1:13: expected the distance to the signal (number), found \"far\""},
        {"negative time step", "frame -20\n",
         "t.scn:1:7: expected a time step in milliseconds (integer, 0 or more), found \"-20\""},
        {"zero repeat", "frame 20 0 0\n",
         "t.scn:1:12: expected a repeat count (integer, 1 or more), found \"0\""},
        {"expect before any frame", "expect brake 0\n",
         "t.scn:1:1: an expectation needs a frame before it to look at"},
        {"expect of an unknown handle", "frame\nexpect speed 3\n",
         "t.scn:2:8: expected brake, power, reverser, const_speed, panel or sound, found "
         "\"speed\""},
        {"expect panel without a value", "frame\nexpect panel 22\n",
         "t.scn:2:16: expected a value after \"22\": expect panel ELEMENT VALUE"},
        {"expect panel below the array", "frame\nexpect panel -1 1\n",
         "t.scn:2:14: expected an element (integer, 0 or more), found \"-1\""},
        {"a sign after a plus", "power +-5\n",
         "t.scn:1:7: expected a power notch (integer), found \"+-5\""},
        {"two plus signs", "frame 20 ++1\n",
         "t.scn:1:10: expected a speed (number), found \"++1\""},
        {"a real past the 32-bit range", "frame 20 1e39\n",
         "t.scn:1:10: expected a speed, found \"1e39\": out of range for a 32-bit real"},
        {"a state field that does not exist", "state speed 3\n",
         "t.scn:1:7: expected time, location, bc_pressure, mr_pressure, er_pressure, "
         "bp_pressure, sap_pressure or current, found \"speed\""},
        {"a state time that is not an integer", "state time 1.5\n",
         "t.scn:1:12: expected a time in milliseconds (integer), found \"1.5\""},
        {"a panel that is neither null nor given", "panel off\n",
         "t.scn:1:7: expected null or given, found \"off\""},
        {"a sound array without a word", "sound\n",
         "t.scn:1:6: expected null or given after \"sound\""},
        {"a version with an argument", "version 2\n",
         "t.scn:1:9: version takes 0 arguments, found 1"},
        {"control bytes are shown escaped",
         "lo\x01"
         "ad\n",
         "t.scn:1:1: unknown event \"lo\\x01ad\"; did you mean \"load\"?"},
        {"a comment glued to a number", "brake 5#five\nframe x\n",
         "t.scn:2:7: expected a time step in milliseconds (integer), found \"x\""},
    };
    for (const Case& c : cases) {
        const auto result = parse_scenario(c.text, "t.scn");
        EXPECT_FALSE(result.parsed) << c.name;
        // The whole message is compared, so a change of wording in the parser has to be made in
        // this table too.
        EXPECT_EQ(result.error, c.error) << c.name;
    }
}

// The text starts with the three bytes of a UTF-8 byte order mark, which must not become part of
// the first word.
TEST(Scenario, ReadsStateLinesAndRealsAsThePlatformConvertsThem) {
    const auto result = parse_scenario("\xEF\xBB\xBFstate location 1e300\n"
                                       "state bc_pressure 1e-50\n"
                                       "state time -20\n"
                                       "panel null\n"
                                       "frame 20 +1e-45\n",
                                       "t.scn");
    ASSERT_TRUE(result.parsed) << result.error;
    const auto& a = result.parsed->actions;
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0].state.what, simhost::state_id::location);
    // A location is a double, so 1e300 fits, while a speed of 1e39 is an error because it
    // overflows a float. A real too small for a float is no error: it becomes 0 or the nearest
    // subnormal.
    EXPECT_EQ(a[0].state.value, 1e300);
    EXPECT_EQ(a[1].state.what, simhost::state_id::bc_pressure);
    EXPECT_EQ(a[1].state.value, 0.0); // below the smallest subnormal float
    EXPECT_EQ(a[2].state.value, -20.0);
    EXPECT_FALSE(a[3].given);
    // 1e-45 lies below the smallest subnormal, about 1.4e-45, but above half of it, so it rounds
    // up and not to 0. The plus sign before it is accepted.
    EXPECT_GT(*a[4].frame.speed, 0.0f); // rounds to the smallest subnormal
}

// The word is 5 MiB long. The message shows its first 40 characters and three dots, and offers no
// suggestion. No time is measured: a search for near words that did work in proportion to the
// length for each candidate would only show as a slow test.
TEST(Scenario, AnUnknownWordOfAnyLengthIsAnsweredAtOnce) {
    const std::string word(std::size_t{5} * 1024 * 1024, 'q');
    const auto result = parse_scenario(word + "\n", "t.scn");
    ASSERT_FALSE(result.parsed);
    EXPECT_EQ(result.error, "t.scn:1:1: unknown event \"" + std::string(40, 'q') + "...\"");
}

// A text without events is a valid scenario with no actions, not an error. The carriage return of
// a Windows line ending counts as blank.
TEST(Scenario, EmptyAndCommentOnlyTextsAreEmptyDrives) {
    for (const char* text : {"", "\n\n", "# only a comment", "   \t\r\n# x\n"}) {
        const auto result = parse_scenario(text, "t.scn");
        ASSERT_TRUE(result.parsed) << result.error;
        EXPECT_TRUE(result.parsed->actions.empty());
    }
}

TEST(Scenario, BinaryGarbageIsAnErrorNotACrash) {
    std::string garbage;
    // 7919 is odd, so the low byte takes all 256 values in every 256 steps, and the text holds
    // each value 16 times. The first byte is a NUL, so the parser has to go by the string's
    // length.
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) & 0xff);
    const auto result = parse_scenario(garbage, "g.scn");
    EXPECT_FALSE(result.parsed);
    // rfind at position 0 tests for a prefix. Only the file name is fixed here, not where in the
    // bytes the parser gives up.
    EXPECT_EQ(result.error.rfind("g.scn:", 0), 0u) << result.error;
}

} // namespace
