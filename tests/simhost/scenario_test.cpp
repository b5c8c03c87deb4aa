/*
 * Checks that scenario text becomes the right list of actions or the right message. Each test
 * hands a text and a file name to parse_scenario, whose result holds either parsed, with the
 * actions in the order of the text, or error, a message that starts with the file name. The tests
 * check parsed before they read the actions, since nothing stands behind it when the text was
 * refused. The texts are built in the tests themselves and no state is shared, so the tests can
 * run in any order.
 */
#include "tools/simhost/scenario.hpp"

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
    ASSERT_TRUE(result.parsed) << result.error;
    const auto& a = result.parsed->actions;
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(a[1].what, action::kind::spec);
    EXPECT_EQ(a[1].ints[2], 4);
    EXPECT_EQ(a[1].ints[4], 4);
    // The kept text ends at the last argument, without the comment or the blanks before it.
    EXPECT_EQ(a[1].text, "spec 8 5 4 6 4");
    EXPECT_EQ(a[2].ints[0], 0);
    EXPECT_EQ(a[3].ints[0], 1);
    EXPECT_EQ(a[4].ints[0], -3);
    EXPECT_EQ(a[5].ints[0], 5);
    EXPECT_EQ(a[13].ints[0], 99);
    EXPECT_EQ(a[13].ints[1], 3);
    // The distance goes to real and leaves ints[2] out, so the fourth argument is still found at
    // ints[3].
    EXPECT_EQ(a[13].real, 125.5f);
    EXPECT_EQ(a[13].ints[3], 1);
    // Omitted arguments stay unset rather than becoming 0, which tells a bare frame from "frame 0
    // 0"; the repeat count alone defaults to 1.
    EXPECT_FALSE(a[14].step_ms);
    EXPECT_FALSE(a[14].speed);
    EXPECT_EQ(a[14].repeat, 1);
    EXPECT_EQ(*a[15].step_ms, 40);
    EXPECT_EQ(*a[15].speed, -12.5f);
    EXPECT_EQ(a[15].repeat, 3);
    EXPECT_TRUE(std::isinf(*a[16].speed));
    EXPECT_EQ(a[17].expected, action::target::reverser);
    EXPECT_EQ(a[17].wanted, 0);
    EXPECT_EQ(a[18].expected, action::target::panel);
    EXPECT_EQ(a[18].element, 22);
    EXPECT_EQ(a[18].wanted, 1);
    EXPECT_EQ(a[18].line, 20);
}

TEST(Scenario, TakesTheInt32Extremes) {
    const auto result = parse_scenario("power -2147483648\nbrake 2147483647\n", "t.scn");
    ASSERT_TRUE(result.parsed) << result.error;
    EXPECT_EQ(result.parsed->actions[0].ints[0], INT32_MIN);
    EXPECT_EQ(result.parsed->actions[1].ints[0], INT32_MAX);
}

// Positions are line and column, both counted from 1. The column is that of the offending word, or
// the one just past the last word when an argument is missing: "spec 8 5 4" is ten characters
// long, so the error is at column 11.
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
         "t.scn:2:8: expected brake, power, reverser, const_speed or panel, found \"speed\""},
        {"expect panel without a value", "frame\nexpect panel 22\n",
         "t.scn:2:16: expected a value after \"22\": expect panel ELEMENT VALUE"},
        {"expect panel outside the array", "frame\nexpect panel 300 1\n",
         "t.scn:2:14: expected a panel element (integer from 0 to 255), found \"300\""},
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
        EXPECT_EQ(result.error, c.error) << c.name;
    }
}

TEST(Scenario, EmptyAndCommentOnlyTextsAreEmptyDrives) {
    // The carriage return counts as blank, so text with Windows line ends passes.
    for (const char* text : {"", "\n\n", "# only a comment", "   \t\r\n# x\n"}) {
        const auto result = parse_scenario(text, "t.scn");
        ASSERT_TRUE(result.parsed) << result.error;
        EXPECT_TRUE(result.parsed->actions.empty());
    }
}

TEST(Scenario, BinaryGarbageIsAnErrorNotACrash) {
    std::string garbage;
    // 7919 is odd, so each run of 256 steps yields all 256 byte values, zero and line feed among
    // them.
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) & 0xff);
    const auto result = parse_scenario(garbage, "g.scn");
    EXPECT_FALSE(result.parsed);
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(result.error.rfind("g.scn:", 0), 0u) << result.error;
}

} // namespace
