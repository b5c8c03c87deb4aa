// A drive's CSV against a golden file: the first difference by line and column, numbers within
// the tolerance (absolute near zero, relative far from it), text exactly.
#include "tools/simhost/replay/golden.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

constexpr std::string_view header_line = "scenario,time_ms,speed,reverser,events\n";

std::string header() {
    return std::string(header_line);
}

std::string row(const std::string& time, const std::string& speed,
                const std::string& reverser = "1", const std::string& events = "\"\"") {
    return "\"a.scn\"," + time + "," + speed + "," + reverser + "," + events + "\n";
}

TEST(GoldenCsv, NumbersWithinTheToleranceAreEqual) {
    struct Case {
        const char* name;
        std::string golden, drive;
        bool equal;
    };
    const Case cases[] = {
        {"the same text", "28.125", "28.125", true},
        {"near zero, within the absolute tolerance", "0", "0.0000009", true},
        {"near zero, past it", "0", "0.000002", false},
        {"below 1, absolute", "0.5", "0.5000009", true},
        {"far from zero, within the relative tolerance", "1000000", "1000000.9", true},
        {"far from zero, past it", "1000000", "1000002", false},
        {"a negative value", "-250", "-250.0002", true},
        {"NaN and NaN", "nan", "nan", true},
        {"NaN and a number", "nan", "0", false},
        {"infinities", "inf", "inf", true},
        {"opposite infinities", "inf", "-inf", false},
        {"an infinity and a number", "inf", "5", false},
        {"a number and text", "1", "one", false},
    };
    for (const Case& c : cases) {
        const auto d = simhost::compare_csv(header() + row("20", c.golden),
                                            header() + row("20", c.drive), 1e-6);
        EXPECT_EQ(!d.has_value(), c.equal) << c.name;
        if (d) {
            EXPECT_EQ(d->column, "speed") << c.name;
            EXPECT_EQ(d->line, 2u) << c.name;
        }
    }
}

TEST(GoldenCsv, TheFirstDifferenceIsNamedByLineColumnAndTime) {
    const std::string golden = header() + row("20", "0") + row("40", "30") + row("60", "30");
    const std::string drive = header() + row("20", "0") + row("40", "30", "0") + row("60", "31");
    const auto d = simhost::compare_csv(golden, drive, 1e-6);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->line, 3u);
    EXPECT_EQ(d->column, "reverser");
    EXPECT_EQ(d->first, "time_ms 40");
    EXPECT_EQ(d->expected, "1");
    EXPECT_EQ(d->got, "0");
}

TEST(GoldenCsv, RowsAndColumnsOneSideLacks) {
    const std::string golden = header() + row("20", "0") + row("40", "0");
    const auto shorter = simhost::compare_csv(golden, header() + row("20", "0"), 1e-6);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->line, 3u);
    EXPECT_TRUE(shorter->column.empty());
    EXPECT_EQ(shorter->got, "no more rows");
    // A header differs as text, whatever the tolerance.
    const auto renamed =
        simhost::compare_csv(header(), "scenario,time_ms,speed,reverser,panel22\n", 1e9);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->line, 1u);
    EXPECT_EQ(renamed->got, "panel22");
    // A quoted field keeps its commas; Windows line ends read the same.
    const std::string quoted = header() + row("20", "0", "1", "\"key_down 4, key_up 4\"");
    std::string crlf = quoted;
    crlf.insert(crlf.find('\n'), "\r");
    EXPECT_FALSE(simhost::compare_csv(quoted, crlf, 1e-6));
}

} // namespace
