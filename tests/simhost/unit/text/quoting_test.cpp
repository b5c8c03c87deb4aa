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

} // namespace
