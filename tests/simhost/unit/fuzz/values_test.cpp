// A user's values file for simhost fuzz: each form of a value it takes, and each line it refuses
// with where and why.
#include "tools/simhost/fuzz/values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct value_case {
    const char* name;
    const char* text;
    const char* label;
    bool is_real;
    double value;
};

TEST(FuzzValues, TheFormsOfAValue) {
    const value_case cases[] = {
        {"a decimal", "44\n", "", false, 44},
        {"a name", "limit=120", "limit", false, 120},
        {"blanks around", "  speed = -5  \r\n", "speed", false, -5},
        {"hexadecimal", "0x1F", "", false, 31},
        {"all 32 bits", "0xFFFFFFFF", "", false, -1},
        {"the most negative", "-0x80000000", "", false, -2147483648.0},
        {"a real", "ratio=0.25", "ratio", true, 0.25},
        {"an exponent", "1e3", "", true, 1000},
        {"infinity", "-inf", "", true, -std::numeric_limits<double>::infinity()},
        {"a comment after it", "7 # the seventh\n", "", false, 7},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "9",
         "", false, 9},
    };
    for (const value_case& c : cases) {
        std::vector<simhost::given_value> out;
        std::string error;
        ASSERT_TRUE(simhost::parse_values(c.text, "v.txt", out, error)) << c.name << ": " << error;
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].name, c.label) << c.name;
        EXPECT_EQ(out[0].is_real, c.is_real) << c.name;
        EXPECT_EQ(out[0].is_real ? static_cast<double>(out[0].real) : out[0].integer, c.value)
            << c.name;
        EXPECT_EQ(out[0].place, "v.txt:1") << c.name;
    }
}

TEST(FuzzValues, CommentsAndBlankLinesAndWhereEachValueIs) {
    std::vector<simhost::given_value> out;
    std::string error;
    ASSERT_TRUE(simhost::parse_values("# mine\n\n3\n   \nkey=4\n", "v.txt", out, error)) << error;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].place, "v.txt:3");
    EXPECT_EQ(out[1].place, "v.txt:5");
}

struct refused_case {
    const char* name;
    const char* text;
    const char* error;
};

TEST(FuzzValues, WhatItRefusesAndWhere) {
    const refused_case cases[] = {
        {"not a number", "1\nlimit=12x\n",
         "v.txt:2:7: expected an integer (up to 32 bits) or a real, found \"12x\""},
        {"past 32 bits", "4294967296", "v.txt:1:1: expected an integer (up to 32 bits)"},
        {"below the most negative", "-2147483649", "v.txt:1:1: expected an integer"},
        {"a real past a float's range", "x=3.5e39", "v.txt:1:3: expected an integer"},
        {"no name before =", "=5", "v.txt:1:1: expected a name before '='"},
        {"a value missing", "limit=",
         "v.txt:1:7: expected an integer (up to 32 bits) or a real, "
         "found \"\""},
        {"a sign alone", "-", "v.txt:1:1: expected an integer"},
    };
    for (const refused_case& c : cases) {
        std::vector<simhost::given_value> out;
        std::string error;
        EXPECT_FALSE(simhost::parse_values(c.text, "v.txt", out, error)) << c.name;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    }
}

} // namespace
