// A fixed text's count at its end, counted on in place, as a recording's held line is.
#include "tools/simhost/text/fixed_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FixedText, CountUpAddsOneToTheNumberAtTheEnd) {
    struct counted {
        const char* before;
        const char* after;
    };
    const counted cases[] = {
        {"frame 20 0 2", "frame 20 0 3"},
        {"frame 20 0 9", "frame 20 0 10"},
        {"frame 20 0 99", "frame 20 0 100"},
        {"frame 20 0 129", "frame 20 0 130"},
        {"frame 20 0 1999", "frame 20 0 2000"},
        {"9", "10"},
        {"frame", "frame"}, // no number: left alone
        {"", ""},
    };
    for (const counted& c : cases) {
        simhost::fixed_text<32> text;
        text.add(c.before);
        EXPECT_EQ(std::string(text.count_up().view()), c.after) << c.before;
    }
    // No room for one more digit: left alone rather than wrong.
    simhost::fixed_text<4> full;
    full.add("x 99");
    EXPECT_EQ(std::string(full.count_up().view()), "x 99");
}

} // namespace
