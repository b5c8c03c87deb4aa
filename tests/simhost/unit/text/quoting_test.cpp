// A module's text in a finding never passes for simhost's own: no line of its own, no escape.
#include "tools/simhost/text/quoting.hpp"

#include <gtest/gtest.h>

namespace {

TEST(QuotedText, MakesEveryByteThatCouldPassForSomethingElseVisible) {
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "thrown on purpose", "\"thrown on purpose\""},
        {"a line of its own", "x\nPASS  version", "\"x\\nPASS  version\""},
        {"a carriage return", "ok\rFAIL", "\"ok\\rFAIL\""},
        {"a colour", "\x1b[32mPASS\x1b[0m", "\"\\e[32mPASS\\e[0m\""},
        {"a quote and a backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"another control byte", std::string("a\0b\x7f", 4), "\"a\\x00b\\x7F\""},
        {"UTF-8 stays", "Поезд", "\"Поезд\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::quoted_text(c.text), c.quoted) << c.name;
}

TEST(QuotedText, CutsLongTextBetweenCharacters) {
    EXPECT_EQ(simhost::quoted_text("abcdef", 3), "\"abc\"...");
    // Two-byte characters: a cut at 3 bytes falls inside the second, so it keeps one.
    EXPECT_EQ(simhost::quoted_text("ПоПо", 3), "\"П\"...");
}

// Input in an error message: a NUL byte shown as \0 and named, whatever else is there.
TEST(QuotedInput, NamesANulByte) {
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "beacon", "\"beacon\""},
        {"a NUL", std::string("1\0", 2), "\"1\\0\" (a NUL byte)"},
        {"a NUL past the cut", std::string(41, 'x') + std::string(1, '\0'),
         "\"" + std::string(40, 'x') + "...\" (a NUL byte)"},
        {"other bytes", "a\tb\xC3\xA9\"", "\"a\\x09b\\xc3\\xa9\\x22\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::quoted_input(c.text), c.quoted) << c.name;
    EXPECT_EQ(simhost::shown_field("1.5"), "1.5");
    EXPECT_EQ(simhost::shown_field(std::string("\0", 1)), "\"\\0\" (a NUL byte)");
}

} // namespace
